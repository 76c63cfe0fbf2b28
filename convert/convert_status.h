// Outcome of a conversion. The conversions never print and never end the
// process: they return one of these, and convert_report_of says what the
// program prints for it and whether it ends (the caller does both).
#pragma once

enum class convert_status {
    ok,
    copied_422,  // yuv444to422 was given a 4:2:2 source and copied it through

    // rgb2yuv checks, in the order they are made
    rgb2yuv_input_chroma,   // source not 4:4:4
    rgb2yuv_input_color,    // source not RGB
    rgb2yuv_size,           // destination size differs
    rgb2yuv_output_chroma,  // destination not 4:4:4
    rgb2yuv_output_color,   // destination not YCbCr
    rgb2yuv_bits,           // source bits outside 8..16

    // yuv2rgb checks, in order
    yuv2rgb_input_chroma,   // source not 4:4:4
    yuv2rgb_input_color,    // source not YCbCr
    yuv2rgb_size,           // destination size differs
    yuv2rgb_output_chroma,  // destination not 4:4:4
    yuv2rgb_output_color,   // destination not RGB

    // yuv444to422 and yuv422to420 checks
    resample_input_chroma,  // source chroma format not accepted (checked first)
    resample_size,          // destination size differs

    // convertbits checks
    bits_below_8,       // source bits below 8
    bits_rgb_not_444,   // RGB picture that is not 4:4:4
    bits_incompatible,  // YCbCr picture of an unknown chroma format
};

// What the program prints for an outcome: `out` on the standard output
// stream, then `err` on the standard error stream (each nullptr for
// nothing); `err` is a printf format whose one %d, where it has one, takes
// the source picture's bits. exit_status 0 means carry on; any other value
// ends the process with that status.
struct convert_report {
    const char* out;
    const char* err;
    int exit_status;
};

convert_report convert_report_of(convert_status status);
