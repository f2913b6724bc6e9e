/*
 * Reads the header of an uploaded WAV and returns its format, length and a view of its samples.
 * The chunk walk only collects values; the checks on them come after it, so fmt and data may stand
 * in either order. Nothing is copied: the caller must keep the bytes alive while it uses the view.
 */
#include "wav.h"

namespace murmo::standin {

namespace {

// Little-endian: bytes 80 3E give 0x3E80, or 16000. The unsigned casts keep a byte of 0x80 or more
// from being sign-extended over the other. The caller makes sure both bytes exist.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(read_u16(bytes, at)) |
           (static_cast<std::uint32_t>(read_u16(bytes, at + 2)) << 16);
}

// Header values read so far stay in the result for diagnosis; only the sample view is dropped.
WavInfo invalid(WavInfo info, std::string error) {
    info.valid = false;
    info.error = std::move(error);
    info.data = {};
    return info;
}

}  // namespace

WavInfo parse_wav(std::string_view bytes) {
    WavInfo info;
    if (bytes.size() < 12) return invalid(info, "too short for a RIFF header");
    if (bytes.substr(0, 4) != "RIFF") return invalid(info, "no RIFF tag");
    info.riff_size = read_u32(bytes, 4);
    if (bytes.substr(8, 4) != "WAVE") return invalid(info, "not a WAVE form");

    bool have_fmt = false;
    bool have_data = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size() && !(have_fmt && have_data)) {
        const auto id = bytes.substr(pos, 4);
        const std::size_t size = read_u32(bytes, pos + 4);
        const std::size_t body = pos + 8;
        // The loop condition keeps body within the bytes, so the subtraction cannot wrap;
        // comparing sizes this way also avoids overflow in body + size.
        if (size > bytes.size() - body) {
            if (id == "data") return invalid(info, "the data chunk runs past the end of the file");
            return invalid(info, "chunk '" + std::string(id) + "' runs past the end of the file");
        }
        if (id == "fmt " && !have_fmt) {
            if (size < 16) return invalid(info, "the fmt chunk is too short");
            info.format = read_u16(bytes, body);
            info.channels = read_u16(bytes, body + 2);
            info.sample_rate = read_u32(bytes, body + 4);
            info.block_align = read_u16(bytes, body + 12);
            info.bits = read_u16(bytes, body + 14);
            have_fmt = true;
        } else if (id == "data" && !have_data) {
            info.data_bytes = static_cast<std::uint32_t>(size);
            info.data = bytes.substr(body, size);
            have_data = true;
        }
        // A chunk of 5 bytes moves on by 6. A missing last pad byte leaves pos one past the end,
        // which just ends the loop.
        pos = body + size + (size & 1U);
    }

    if (!have_fmt) return invalid(info, "no fmt chunk");
    if (!have_data) return invalid(info, "no data chunk");
    if (info.format != 1) return invalid(info, "audio format " + std::to_string(info.format) + " is not integer PCM");
    if (info.channels == 0) return invalid(info, "no channels");
    if (info.sample_rate == 0) return invalid(info, "sample rate 0");
    if (info.bits != 8 && info.bits != 16 && info.bits != 24 && info.bits != 32) {
        return invalid(info, std::to_string(info.bits) + " bits per sample");
    }
    if (info.block_align != info.channels * (info.bits / 8)) {
        return invalid(info, "block align does not match channels and bits");
    }
    // The checks above leave block_align at 1 or more. For 16-bit mono at 16000 Hz, 32000 bytes
    // make 16000 frames and 1.0 s; a trailing partial frame is not counted.
    info.frames = info.data_bytes / info.block_align;
    info.duration_s = static_cast<double>(info.frames) / info.sample_rate;
    info.valid = true;
    return info;
}

}  // namespace murmo::standin
