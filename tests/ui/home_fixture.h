#pragma once

// Helpers of the home page's tests: a history store in a throw-away folder,
// and an answerer for the modal dialogs and message boxes the page opens.
#include "storage/crypto_fixture.h"
#include "storage/history.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace murmo::test {

// A history store of its own, empty at first.
struct HistoryWorld {
    CryptoWorld world;
    std::unique_ptr<storage::TranscriptionHistory> history;

    HistoryWorld() {
        storage::HistoryOptions options;
        options.file = world.dir.path() / "history.enc";
        options.crypto = world.options();
        options.app_dir = world.dir.path() / "app";
        history = std::make_unique<storage::TranscriptionHistory>(std::move(options));
    }

    // Adds "texto 1" ... "texto n", the last one newest.
    void add(int count) {
        for (int i = 1; i <= count; ++i) history->add("texto " + std::to_string(i), std::nullopt, 1.5);
    }
};

// While it lives, looks at the application's modal widget every few
// milliseconds and hands it to `answer`, which closes it and returns true
// when it is the one it waits for. Modal loops run inside the calls under
// test, so the answer has to come from a timer.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer) : m_answer(std::move(answer)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible() && m_answer(modal)) ++m_answered;
        });
        m_timer.start();
    }

    int answered() const { return m_answered; }

private:
    std::function<bool(QWidget*)> m_answer;
    QTimer m_timer;
    int m_answered = 0;
};

// Accepts every message box that shows, noting the last one's title and
// text.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer()
        : m_answerer([this](QWidget* modal) {
              auto* box = qobject_cast<QMessageBox*>(modal);
              if (box == nullptr) return false;
              m_title = box->windowTitle();
              m_text = box->text();
              box->accept();
              return true;
          }) {}

    int answered() const { return m_answerer.answered(); }
    const QString& title() const { return m_title; }
    const QString& text() const { return m_text; }

private:
    QString m_title;
    QString m_text;
    ModalAnswerer m_answerer;
};

} // namespace murmo::test
