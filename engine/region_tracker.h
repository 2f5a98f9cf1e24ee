// The echo-region tracker: where in the tail window the echo lies, found from
// the level traces of three bands without the echo filter.
#ifndef QUARIX_ENGINE_REGION_TRACKER_H
#define QUARIX_ENGINE_REGION_TRACKER_H

#include <cstdint>

// The location markers of "none".
inline constexpr int8_t kQuarixEcNoLocation = static_cast<int8_t>(246);
inline constexpr uint8_t kQuarixEcNoIndex = 255;

struct QuarixEcRegionTracker {
    uint32_t CandidateATime;
    uint32_t CandidateBTime;
    int32_t BestAgree;
    int32_t BestScore;
    int8_t EchoHalfPartition;  // half partitions, 0 to 2T - 1
    int8_t CandidateA;
    int8_t CandidateB;
    int8_t CandidateAConfidence;
    int8_t CandidateBConfidence;
    uint8_t LastCandidate;
    uint8_t ConfirmCount;
    uint8_t BestAgreeIndex;
    uint8_t BestScoreIndex;
    int8_t RingReadStart;
    int8_t TrackWindowFirst;
    int8_t TrackWindowLast;
    int8_t EchoWindowFirst;
    int8_t EchoWindowLast;
    int8_t NearWindowFirst;
    int8_t NearWindowLast;
    int8_t KnownWindowFirst;
    int8_t KnownWindowLast;
};

#endif  // QUARIX_ENGINE_REGION_TRACKER_H
