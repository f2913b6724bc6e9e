#pragma once

namespace murmo::platform {

// Points standard error at the null device for its scope, for the few calls
// into libraries that complain there about what they probe. Used on one
// thread at a time; whatever another thread writes to standard error
// meanwhile is lost too. On Windows, where those libraries keep quiet, it
// does nothing.
class StderrSilencer {
public:
    StderrSilencer();
    ~StderrSilencer();
    StderrSilencer(const StderrSilencer&) = delete;
    StderrSilencer& operator=(const StderrSilencer&) = delete;

private:
    int m_saved = -1;  // the original standard error while it is redirected
    bool m_active = false;
};

} // namespace murmo::platform
