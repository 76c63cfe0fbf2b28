// Fuzz target: the frame plan. The input (cut to 1023 characters, or at its
// first NUL byte) becomes FRAME_PATTERN; parse_frame_pattern expands it and
// the counts are released as the driver releases them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/frame_pattern.h"
#include "driver/params.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t len = size < static_cast<size_t>(CMD_TEXT_SIZE - 1) ? size : CMD_TEXT_SIZE - 1;
    fuzz_begin_input();
    std::memcpy(FRAME_PATTERN, data, len);
    FRAME_PATTERN[len] = '\0';

    // Segments as the plan counts them: one, plus every comma after the
    // first character.
    int32_t expected_segments = 1;
    const size_t text_len = std::strlen(FRAME_PATTERN);
    for (size_t i = 1; i < text_len; ++i) {
        if (FRAME_PATTERN[i] == ',') ++expected_segments;
    }

    int32_t segment_count = -1;
    int32_t* frame_counts = nullptr;
    try {
        fuzz_track_calloc(true);
        parse_frame_pattern(&segment_count, &frame_counts);
        fuzz_track_calloc(false);
        if (segment_count != expected_segments) fuzz_fail("wrong number of segments");
        if (frame_counts == nullptr) fuzz_fail("no frame counts");
        // The driver reads every entry and numbers the frames of the
        // positive counts in 32 bits.
        int64_t total = 0;
        for (int32_t i = 0; i < segment_count; ++i)
            total += frame_counts[i] > 0 ? frame_counts[i] : 0;
        if (total > INT32_MAX) fuzz_fail("plan holds more frames than a frame number can count");
        std::free(frame_counts);
    } catch (const fuzz_exit& e) {
        if (e.status != 2) fuzz_fail("parse_frame_pattern ended with a status other than 2");
    }
    fuzz_release_leftovers();
    return 0;
}
