/*
 * Formats a message into a 1024-byte stack buffer and hands it to the platform's system log, its
 * console or both. vsnprintf cuts a longer text short and still ends it with a terminator.
 */
#include "service/svc_report.h"

#include "service/svc_context.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int kReportBytes = 1024;
}  // namespace

void SvcReport(const SvcPlatform *platform, const SvcMessage &message, ...) {
    char text[kReportBytes];
    // The mode is read once per call from the shared atomic, so one message is formatted and sent
    // under a single mode.
    const bool daemon = svcDaemonMode.load() != 0;
    va_list values;
    va_start(values, message);
    std::vsnprintf(text, sizeof text, daemon ? message.logText : message.consoleText, values);
    va_end(values);
    if (daemon) {
        platform->system.log(platform->system.user, message.level, text);
    } else {
        platform->system.console(platform->system.user, text);
    }
}

void SvcReportAndPrint(const SvcPlatform *platform, const SvcMessage &message, ...) {
    char text[kReportBytes];
    va_list values;
    va_start(values, message);
    va_list again;
    // vsnprintf consumes a va_list, so the console formatting needs its own copy, made before the
    // log formatting uses the first.
    va_copy(again, values);
    std::vsnprintf(text, sizeof text, message.logText, values);
    platform->system.log(platform->system.user, message.level, text);
    std::vsnprintf(text, sizeof text, message.consoleText, again);
    platform->system.console(platform->system.user, text);
    va_end(again);
    va_end(values);
}

void SvcPrint(const SvcPlatform *platform, const char *format, ...) {
    char text[kReportBytes];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    platform->system.console(platform->system.user, text);
}
