/* Echo-canceller engine: the channel API.
 *
 * A caller sizes an instance with QuarixApiEcChannelGetInstanceSize, allocates
 * that memory itself, initialises it with QuarixApiEcChannelInitialize and then
 * feeds it SamplesPerCall samples of Rin and Sin per QuarixApiEcChannelProcess
 * call.  Every function returns a QuarixEcStatus: 0 or one of the codes below.
 * The engine keeps all channel state in the caller's memory; the only memory it
 * takes itself is the transform set of each initialisation, which
 * QuarixApiEcChannelRelease gives back.
 */
#ifndef QUARIX_EC_H
#define QUARIX_EC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t QuarixEcStatus;

#if defined(__cplusplus)
#define QUARIX_EC_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define QUARIX_EC_NODISCARD __attribute__((warn_unused_result))
#else
#define QUARIX_EC_NODISCARD
#endif

enum {
    QUARIX_EC_OK = 0,
    QUARIX_EC_ERR_WIDE_BAND = 0xB001000,
    QUARIX_EC_ERR_TAIL_LENGTH = 0xB001001,
    QUARIX_EC_ERR_DIAG_MODE = 0xB001002,
    QUARIX_EC_ERR_SAMPLES_PER_CALL = 0xB001003,
    QUARIX_EC_ERR_NLP = 0xB001004,
    QUARIX_EC_ERR_SOUT_ANR = 0xB001006,
    QUARIX_EC_ERR_SOUT_ANR_RATIO = 0xB001007,
    QUARIX_EC_ERR_SOUT_ANR_SEGREGATION = 0xB001008,
    QUARIX_EC_ERR_DEFAULT_ERL = 0xB001009,
    QUARIX_EC_ERR_CN = 0xB00100B,
    QUARIX_EC_ERR_EC_MODE = 0xB00100C,
    QUARIX_EC_ERR_TONE_DETECT = 0xB00100D,
    QUARIX_EC_ERR_BULK_DELAY = 0xB00100E,
    QUARIX_EC_ERR_NO_INSTANCE = 0xB002000,
    QUARIX_EC_ERR_NO_RIN_BLOCK = 0xB003000,
    QUARIX_EC_ERR_NO_SIN_BLOCK = 0xB003001,
    QUARIX_EC_ERR_NO_ROUT_BLOCK = 0xB003002,
    QUARIX_EC_ERR_NO_SOUT_BLOCK = 0xB003003,
    QUARIX_EC_ERR_NO_DIAG_BUFFER = 0xB003005,
    QUARIX_EC_ERR_DISPATCH_INIT = 0xB008000,
    QUARIX_EC_ERR_TRANSFORM_SPEC = 0xB008001,
    QUARIX_EC_ERR_TRANSFORM_WORK = 0xB008002
};

/* Operating modes (EcMode). */
typedef enum QuarixEcMode {
    QUARIX_EC_MODE_POWERDOWN = 0,
    QUARIX_EC_MODE_ACTIVE = 1,
    QUARIX_EC_MODE_RESET = 2,
    QUARIX_EC_MODE_FREEZE = 3
} QuarixEcMode;

/* Diagnostic modes (DiagMode).  Each block step then appends one record to
 * DiagBuffer: big-endian, a 12-byte header and sections that each begin with
 * a 16-bit length counting itself.  The estimator sub-record lists the 128
 * solution values and the 128 echo taps scrambled: value k is stored as entry
 * P[k], where P[k] is k with its 7 bits reversed (P[1] = 64, P[2] = 32,
 * P[3] = 96, ..., P[127] = 127). */
typedef enum QuarixEcDiagMode {
    QUARIX_EC_DIAG_OFF = 0,
    QUARIX_EC_DIAG_TDM_SOUT = 1,
    QUARIX_EC_DIAG_TDM_FULL = 2,
    QUARIX_EC_DIAG_TDM_OFF = 4
} QuarixEcDiagMode;

/* Channel configuration: fields 0..25 are inputs, 26 and 27 are written by
 * QuarixApiEcChannelGetInstanceSize. */
typedef struct QuarixEcChannelConfig {
    int32_t EcMode;             /*  0: QuarixEcMode */
    int32_t Nlp;                /*  1 */
    int32_t RinNlp;             /*  2 */
    int32_t SoutAnr;            /*  3 */
    int32_t SoutAnrRatio;       /*  4: 1..4, steps of 6 dB */
    int32_t SoutAnrSegregation; /*  5: 1..30 */
    int32_t RinAnr;             /*  6 */
    int32_t RinAnrRatio;        /*  7 */
    int32_t RinAnrSegregation;  /*  8 */
    int32_t DefaultErl;         /*  9: dB, -21..21 in steps of 3 */
    int32_t SpareDb;            /* 10 */
    int32_t Cn;                 /* 11 */
    int32_t TailLength;         /* 12: ms */
    int32_t BulkDelay;          /* 13: ms */
    int32_t SamplesPerCall;     /* 14: 1, or a multiple of 4 up to 32764 */
    int32_t DiagMode;           /* 15: QuarixEcDiagMode */
    int32_t RinDcRemoval;       /* 16 */
    int32_t SinDcRemoval;       /* 17 */
    int32_t RinAlcLevel;        /* 18: dBFS target, 12 = off */
    int32_t SoutAlcLevel;       /* 19 */
    int32_t RinGain;            /* 20: dB */
    int32_t SinGain;            /* 21 */
    int32_t RoutGain;           /* 22 */
    int32_t SoutGain;           /* 23 */
    int32_t WideBand;           /* 24: 0 = 8 kHz, 1 = 16 kHz */
    int32_t ToneDetect;         /* 25 */
    int32_t InstanceBytes;      /* 26: out */
    int32_t DiagBufferBytes;    /* 27: out */
} QuarixEcChannelConfig;

/* Levels in steps of 3 dB (3e - 89); LevelsOff 1 makes all four read -100. */
typedef struct QuarixEcChannelStats {
    int32_t LevelsOff;       /* in */
    int32_t SinLevel;        /* out */
    int32_t RinLevel;        /* out */
    int32_t SinLevelAverage; /* out */
    int32_t RinLevelAverage; /* out */
} QuarixEcChannelStats;

typedef struct QuarixEcProcessBuffers {
    const int16_t *Rin;     /* SamplesPerCall far-end samples in */
    const int16_t *Sin;     /* SamplesPerCall near-end samples in */
    int16_t *Rout;          /* SamplesPerCall far-end samples out */
    int16_t *Sout;          /* SamplesPerCall echo-free near-end samples out */
    int32_t *DiagByteCount; /* out, may be null */
    uint8_t *DiagBuffer;    /* DiagBufferBytes; required when DiagMode != 0 */
} QuarixEcProcessBuffers;

/* The default channel configuration every caller starts from. */
extern const QuarixEcChannelConfig QuarixEcChannelConfigDefault;

/* Length of the version text, and the buffer QuarixEcVersionGet fills. */
#define QUARIX_EC_VERSION_BYTES 20

/* text must hold QUARIX_EC_VERSION_BYTES bytes; always 0. */
QuarixEcStatus QuarixEcVersionGet(char *text);
QUARIX_EC_NODISCARD QuarixEcStatus QuarixApiEcChannelGetInstanceSize(QuarixEcChannelConfig *config);
/* instance: at least InstanceBytes bytes for this configuration, aligned as
 * malloc aligns. */
QUARIX_EC_NODISCARD QuarixEcStatus QuarixApiEcChannelInitialize(void *instance, const QuarixEcChannelConfig *config);
/* Neither the instance nor the four sample pointers are tested.  Rout and Sout
 * are one 32-sample block behind Rin and Sin. */
QUARIX_EC_NODISCARD QuarixEcStatus QuarixApiEcChannelProcess(void *instance, const QuarixEcProcessBuffers *buffers);
QUARIX_EC_NODISCARD QuarixEcStatus QuarixApiEcChannelStatsGet(void *instance, QuarixEcChannelStats *stats);
QUARIX_EC_NODISCARD QuarixEcStatus QuarixEcConfigRead(void *instance, QuarixEcChannelConfig *config);
QUARIX_EC_NODISCARD QuarixEcStatus QuarixEcChannelModify(void *instance, const QuarixEcChannelConfig *config);
/* Gives back what Initialize took from the heap.  Safe to call twice and on a
 * zeroed, never-initialised instance; call it before initialising the same
 * memory again and before freeing it. */
QUARIX_EC_NODISCARD QuarixEcStatus QuarixApiEcChannelRelease(void *instance);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(QuarixEcChannelConfig) == 28 * sizeof(int32_t), "config is 28 int32");
static_assert(sizeof(QuarixEcChannelStats) == 5 * sizeof(int32_t), "stats are 5 int32");
static_assert(sizeof(QuarixEcProcessBuffers) == 6 * sizeof(void *), "buffers are 6 pointers");
#endif

#endif /* QUARIX_EC_H */
