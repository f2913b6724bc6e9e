#pragma once

#include "backend/backend_errors.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace murmo::backend {

// Writes one JSON object member by member, in order, into a single string,
// with room for a member whose value is binary data in base64 encoded
// straight into the body: a recording never exists as a separate base64
// copy on its way to the network.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::size_t reserve_bytes = 0);

    void member(std::string_view name, const Json& value);

    // A text member holding standard base64 (with padding, no line breaks)
    // of bytes handed over in pieces; every piece but the last must be a
    // multiple of three bytes long.
    void begin_base64_member(std::string_view name);
    void append_base64(std::string_view bytes);
    void end_base64_member();

    // The finished object; the writer is empty afterwards.
    std::string finish();

    // The base64 length of `bytes` bytes.
    static std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

private:
    void key(std::string_view name);

    std::string m_text;
    bool m_first = true;
    bool m_in_base64 = false;
};

} // namespace murmo::backend
