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

// The tracker runs at most once every this many superblocks (beyond T + D).
inline constexpr int kQuarixEcTrackerInterval = 16;
// Superblocks of far-end trace that one run compares.
inline constexpr int kQuarixEcTrackerColumns = 16;

struct QuarixEcInstance;

// The column of a band trace (stride columns per row) that index names, index
// taken modulo the stride into 0..stride-1.
[[nodiscard]] int32_t QuarixEcTraceColumnOf(int32_t index, int32_t stride);

// One run of the tracker; the caller sees that TrackerAge has reached
// T + D + 16 and that no echo-return-loss update happened in this superblock.
void QuarixEcEchoRegionTrack(QuarixEcInstance &inst);

#endif  // QUARIX_ENGINE_REGION_TRACKER_H
