#pragma once

// Audio the stand-in's tests send: WAV files (honest or lying), PCM ramps and
// their SHA-256, the key of the transcript fixtures.

#include "support/standin.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmo::test {

struct WavFormat {
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
};

inline void put_u16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

inline void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

inline std::string chunk(std::string_view id, std::string_view body) {
    std::string out(id);
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    if (body.size() % 2 == 1) out.push_back('\0');
    return out;
}

// A RIFF/WAVE file: "fmt ", any extra chunks, then "data" holding `pcm`
// (declared as `data_size` when given, to make a lying header).
inline std::string make_wav(std::string_view pcm, WavFormat f = {}, std::string_view extra_chunks = {},
                            std::optional<std::uint32_t> data_size = std::nullopt) {
    std::string fmt;
    put_u16(fmt, f.format);
    put_u16(fmt, f.channels);
    put_u32(fmt, f.rate);
    put_u32(fmt, f.rate * f.channels * f.bits / 8);
    put_u16(fmt, static_cast<std::uint32_t>(f.channels * f.bits / 8));
    put_u16(fmt, f.bits);
    std::string body = "WAVE" + chunk("fmt ", fmt) + std::string(extra_chunks);
    body += "data";
    put_u32(body, data_size.value_or(static_cast<std::uint32_t>(pcm.size())));
    body += pcm;
    std::string out = "RIFF";
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// `count` 16-bit samples of a ramp starting at `start`.
inline std::string pcm16(std::size_t count, int start = 0) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) put_u16(out, static_cast<std::uint32_t>(start + static_cast<int>(i)));
    return out;
}

inline std::string sha256(std::string_view bytes) { return sha256_hex(bytes); }

}  // namespace murmo::test
