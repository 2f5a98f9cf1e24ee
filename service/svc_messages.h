// The texts of the service's messages that depend on the mode: the system
// log's text and the console's text side by side.
#ifndef QUARIX_SERVICE_SVC_MESSAGES_H
#define QUARIX_SERVICE_SVC_MESSAGES_H

#include "service/svc_report.h"

#include <syslog.h>

// Supervision.
inline constexpr SvcMessage kSvcMsgStarting{
    LOG_INFO, "starting %s (%s), built on %s %s", "starting %s (%s), built on %s %s\n"};
// Takes one value, the path of the configuration file in use.
inline constexpr SvcMessage kSvcMsgUsingConfig{
    LOG_INFO, "using configuration file %s", "using configuration file %s\n"};
// Takes the text of the error number pthread_attr_init returned. A console text that opens with a
// newline sets the error apart from earlier console output.
inline constexpr SvcMessage kSvcMsgAttrInit{
    LOG_ERR, "ERROR:  pthread_attr_init returned non-zero: %s",
    "\nERROR:  pthread_attr_init returned non-zero: %s\n"};
// Takes the error text, as for pthread_attr_init.
inline constexpr SvcMessage kSvcMsgAttrInherit{
    LOG_ERR, "ERROR:  pthread_attr_setinheritsched returned non-zero: %s",
    "\nERROR:  pthread_attr_setinheritsched returned non-zero: %s\n"};
// Takes the error text, as for pthread_attr_init.
inline constexpr SvcMessage kSvcMsgThreadCreate{
    LOG_ERR, "ERROR:  pthread_create returned non-zero: %s",
    "\nERROR:  pthread_create returned non-zero: %s\n"};
// Takes the place where the diagnostic information is written.
inline constexpr SvcMessage kSvcMsgDiagEnabled{
    LOG_ERR, "Diagnostic mode enabled, information logged in %s",
    "Diagnostic mode enabled, information logged in %s\n"};
// Takes the channel thread's number.
inline constexpr SvcMessage kSvcMsgNotRunning{
    LOG_ERR, "ERROR:  Channel thread #%d is not running, exiting...",
    "\nERROR:  Channel thread #%d is not running, exiting...\n"};
// Takes the channel thread's number.
inline constexpr SvcMessage kSvcMsgDidNotLand{
    LOG_ERR, "ERROR:  Channel thread #%d did not land...",
    "\nERROR:  Channel thread #%d did not land...\n"};
// Takes the signal's name as SvcSignalName gives it; the console text reads "caught signal" where
// the log reads "caught".
inline constexpr SvcMessage kSvcMsgCaughtSignal{
    LOG_NOTICE, "caught %s, exiting..\n", "caught signal %s, exiting..\n"};
// Takes no values.
inline constexpr SvcMessage kSvcMsgTerminating{LOG_INFO, "terminating", "terminating\n"};

// Detaching: logged and printed.
inline constexpr SvcMessage kSvcMsgFork{
    LOG_ERR, "unable to fork daemon, code=%d (%s)", "unable to fork daemon, code=%d (%s)\n"};
// Takes the error number, then its text.
inline constexpr SvcMessage kSvcMsgSession{
    LOG_ERR, "unable to create a new session, code %d (%s)",
    "unable to create a new session, code %d (%s)\n"};
// Takes the directory, then the error number and its text.
inline constexpr SvcMessage kSvcMsgChdir{
    LOG_ERR, "unable to change directory to %s, code %d (%s)",
    "unable to change directory to %s, code %d (%s)\n"};
// Takes the lock file's path, then the error number and its text.
inline constexpr SvcMessage kSvcMsgLockFile{
    LOG_ERR, "unable to create lock file %s, code=%d (%s)",
    "unable to create lock file %s, code=%d (%s)\n"};
// Takes the running process's PID; both texts, the log's included, end in a newline.
inline constexpr SvcMessage kSvcMsgAlreadyRunning{
    LOG_ERR, "Quarixd is already running under PID %d\n", "Quarixd is already running under PID %d\n"};

// Channel threads.
inline constexpr SvcMessage kSvcMsgGetInstanceSize{
    LOG_ERR, "ERROR - QuarixApiEcChannelGetInstanceSize: 0x%08x",
    "ERROR - QuarixApiEcChannelGetInstanceSize: 0x%08x\n"};
// Takes the needed size in kilobytes as an int.
inline constexpr SvcMessage kSvcMsgInstanceAlloc{
    LOG_ERR, "ERROR:  Channel instance allocation failed (Need %d KB)",
    "\nERROR:  Channel instance allocation failed (Need %d KB)\n"};
inline constexpr SvcMessage kSvcMsgDiagBufferAlloc{
    LOG_ERR, "ERROR:  Diagnostic buffer allocation failed (Need %d KB)",
    "\nERROR:  Diagnostic buffer allocation failed (Need %d KB)\n"};
// Takes the engine's status, printed as eight hexadecimal digits.
inline constexpr SvcMessage kSvcMsgInitialize{
    LOG_ERR, "ERROR - QuarixApiEcChannelInitialize: 0x%08x",
    "ERROR - QuarixApiEcChannelInitialize: 0x%08x\n"};
// Takes the channel number.
inline constexpr SvcMessage kSvcMsgInitExit{
    LOG_ERR, "Channel %d exiting due to initialization error(s)...",
    "Channel %d exiting due to initialization error(s)...\n"};
inline constexpr SvcMessage kSvcMsgMknod{
    LOG_ERR, "ERROR:  mknod system call failed.  Do you have SU privilege?",
    "\nERROR:  mknod system call failed.  Do you have SU privilege?\n"};
// Takes the device path.
inline constexpr SvcMessage kSvcMsgDeviceOpen{
    LOG_ERR, "ERROR:  could not open handle to device %s (quarix module not loaded?)",
    "ERROR:  could not open handle to device %s (quarix module not loaded?)\n"};
// Takes the error number, its text and the channel number; the log text carries its own line break
// before "Terminating".
inline constexpr SvcMessage kSvcMsgPoll{
    LOG_ERR, "ERROR:  poll failure (errno %d - %s)\n  Terminating channel %d...",
    "\nERROR:  poll failure (errno %d - %s)\n  Terminating channel %d...\n"};
inline constexpr SvcMessage kSvcMsgRead{
    LOG_ERR, "ERROR:  read failure (errno %d - %s)\n  Terminating channel %d...",
    "\nERROR:  read failure (errno %d - %s)\n  Terminating channel %d...\n"};
// The log text takes the byte count read and the channel number; the console text formats only the
// first, and vsnprintf ignores the extra value.
inline constexpr SvcMessage kSvcMsgReadSize{
    LOG_ERR, "ERROR:  read buffer should be aligned on 4 bytes (%d, chan %d)!!",
    "\nERROR:  read buffer should be aligned on 4 bytes (%d).!!\n"};
// Takes the engine's status, then the channel number.
inline constexpr SvcMessage kSvcMsgProcess{
    LOG_ERR, "ERROR - QuarixApiEcChannelProcess: 0x%08x on channel %d",
    "ERROR - QuarixApiEcChannelProcess: 0x%08x on channel %d\n"};
// The log text takes the file's path, the error number, its text and the channel; the console text
// uses only the first three.
inline constexpr SvcMessage kSvcMsgWrite{
    LOG_ERR, "ERROR:  writing to kernel space file %s (errno %d - %s) on channel %d",
    "\nERROR:  writing to kernel space file %s (errno %d - %s)\n"};

// Statistics reports and diagnostic files of the channel threads.
inline constexpr SvcMessage kSvcMsgStatsGet{
    LOG_ERR, "ERROR - QuarixApiEcChannelStatsGet: 0x%08x",
    "ERROR - QuarixApiEcChannelStatsGet: 0x%08x\n"};
// Takes the diagnostic file's path.
inline constexpr SvcMessage kSvcMsgDiagOpen{
    LOG_ERR, "ERROR:  Could not open diagnostic file %s",
    "\nERROR:  Could not open diagnostic file %s\n"};
// Takes the same values as the kernel-space write message: path, error number, its text and
// channel, with the console text using only the first three.
inline constexpr SvcMessage kSvcMsgDiagWrite{
    LOG_ERR, "ERROR:  writing to diagnostic file %s (errno %d = %s) on channel %d",
    "\nERROR:  writing to diagnostic file %s (errno %d = %s)\n"};

#endif
