#pragma once

#include "core/feedback/dictation_views.h"

#include <QWidget>

namespace murmo::ui {

// Placeholder until the floating bar lands.
class FloatingBar final : public QWidget, public core::FloatingBarView {
    Q_OBJECT
public:
    explicit FloatingBar(QWidget* parent = nullptr) : QWidget(parent) {}
    void show_recording() override {}
    void show_processing() override {}
    void show_success(int) override {}
    void show_error(const std::string&, int) override {}
    void show_idle() override {}
    void hide() override {}
    void set_audio_level(float) override {}
    State state() const override { return State::hidden; }
};

} // namespace murmo::ui
