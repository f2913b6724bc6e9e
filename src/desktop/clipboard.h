#pragma once

#include <chrono>
#include <string>

namespace murmo::desktop {

// The system clipboard's text.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Places UTF-8 text on the clipboard. Throws std::runtime_error when the
    // clipboard could not be set.
    virtual void set_text(const std::string& text) = 0;
};

// The clipboard of the running Qt GUI application. Qt's clipboard belongs to
// the main thread, so from any other thread the work is posted there and
// waited for, at most `timeout`: a main thread that is busy for longer makes
// the call fail instead of hanging the caller, and the late work is dropped
// so it cannot overwrite a newer clipboard. While the process runs it stays
// the owner of the text, so the text can be pasted again and again.
class QtClipboard final : public Clipboard {
public:
    explicit QtClipboard(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    void set_text(const std::string& text) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace murmo::desktop
