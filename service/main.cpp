// quarixd: the echo-cancellation service on the card's real devices.
#include "engine/quarix_ec.h"
#include "service/svc_main.h"
#include "service/svc_posix.h"

#include <openssl/opensslv.h>

int main(int argc, char **argv) {
    // Static: channel threads that did not land may still reach it while the
    // process ends, after main has returned.
    static const SvcPlatform platform{
        {"/proc/devices", "/dev/", "/var/run/quarixd.pid", "/etc/quarixd.conf", "/tmp/velmaro"},
        SvcPosixDeviceOps(),
        SvcPosixSystemOps(),
        {&QuarixEcChannelConfigDefault, QuarixEcVersionGet, QuarixApiEcChannelGetInstanceSize,
         QuarixApiEcChannelInitialize, QuarixApiEcChannelProcess, QuarixApiEcChannelStatsGet,
         QuarixApiEcChannelRelease},
        kSvcArchitecture,
        __DATE__,
        __TIME__,
        OPENSSL_VERSION_TEXT,
    };
    return SvcMain(argc, argv, &platform);
}
