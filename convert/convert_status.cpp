/*
 * Turns a conversion status into the texts and number that report it, through one switch with no
 * state and no output of its own. A null text means there is nothing to say in that position, and
 * the number is 0 only when the conversion went through. The texts are string literals, so the
 * result owns nothing.
 */
#include "convert/convert_status.h"

convert_report convert_report_of(convert_status status)
{
    switch (status) {
    case convert_status::ok:
        return {nullptr, nullptr, 0};
    // Carries a text yet counts as success: yuv444to422 returns it after copying all three planes.
    case convert_status::copied_422:
        return {"4:2:2 input chroma type.\n", nullptr, 0};

    case convert_status::rgb2yuv_input_chroma:
        return {nullptr, "ERROR: rgb2yuv() Incorrect input chroma type.\n", 1};
    case convert_status::rgb2yuv_input_color:
        return {nullptr, "ERROR: rgb2yuv() Incorrect input color type.\n", 1};
    case convert_status::rgb2yuv_size:
        return {nullptr, "ERROR: rgb2yuv() Incorrect picture size.\n", 1};
    case convert_status::rgb2yuv_output_chroma:
        return {nullptr, "ERROR: rgb2yuv() Incorrect output chroma type.\n", 1};
    case convert_status::rgb2yuv_output_color:
        return {nullptr, "ERROR: rgb2yuv() Incorrect output color type.\n", 1};
    case convert_status::rgb2yuv_bits:
        // The only text with a conversion specifier; it is returned unformatted, so whoever prints
        // it must supply the bit depth as an int.
        return {nullptr, "ERROR: rgb2yuv() Unsupported bit resolution (bits=%d).\n", 1};

    case convert_status::yuv2rgb_input_chroma:
        return {nullptr, "ERROR: Incorrect input chroma type.\n", 1};
    case convert_status::yuv2rgb_input_color:
        return {nullptr, "ERROR: Incorrect input color type.\n", 1};
    case convert_status::yuv2rgb_size:
        return {nullptr, "ERROR: Incorrect picture size.\n", 1};
    case convert_status::yuv2rgb_output_chroma:
        return {nullptr, "ERROR: Incorrect output chroma type.\n", 1};
    case convert_status::yuv2rgb_output_color:
        return {nullptr, "ERROR: Incorrect output color type.\n", 1};

    case convert_status::resample_input_chroma:
        // Same wording as yuv2rgb_input_chroma but in the first position, so the two cases cannot
        // be merged. Both downsamplers return it.
        return {"ERROR: Incorrect input chroma type.\n", nullptr, 1};
    case convert_status::resample_size:
        return {"ERROR: Incorrect picture size.\n", nullptr, 1};

    // As error_exit reports it.
    case convert_status::bits_below_8:
        return {nullptr, "\nError: convertbits only works with 8+ bpc pictures\n\n", 2};
    case convert_status::bits_rgb_not_444:
        // The one status that fills both texts.
        return {" RGB 422 not supported.\n",
                "ERROR: Calling convert8to10() with incompatible format.  Only handle RGB444 or "
                "YUV422 or YUV444.\n",
                1};
    case convert_status::bits_incompatible:
        return {nullptr,
                "ERROR: Calling convert8to10() with incompatible format.  Only handle RGB444 or "
                "YUV422 or YUV444.\n",
                1};
    }
    // Reached only by a value matching no case, which then reads like ok. Without a default label,
    // compilers can warn about an unhandled enumerator.
    return {nullptr, nullptr, 0};
}
