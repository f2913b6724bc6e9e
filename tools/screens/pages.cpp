// The history, statistics and settings pages in their states, and the two
// dialogs of the settings, in one theme, inside the main window at its
// default size.
#include "screens.h"

#include "fakes/fake_audio.h"

#include "audio/audio_recorder.h"
#include "core/async/background_tasks.h"
#include "core/services/microphone_probe.h"
#include "storage/history.h"
#include "storage/local_crypto.h"
#include "storage/settings.h"
#include "ui/components/card.h"
#include "ui/dialogs/hotkey_dialog.h"
#include "ui/dialogs/mic_test_dialog.h"
#include "core/services/session_flow.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/history_page.h"
#include "ui/pages/settings_page.h"
#include "core/services/speech_service.h"
#include "ui/components/segmented_control.h"
#include "ui/components/speech_service_form.h"
#include "ui/pages/stats_page.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace murmo::screens {
namespace {

namespace fs = std::filesystem;
using ui::MainPage;
using ui::MainWindow;

// Two weeks of dictations, a few a day, some corrected, one long.
void write_history(const fs::path& file, const storage::LocalCryptoOptions& crypto) {
    // Matched by index with the corrected texts below: both lists hold six entries and have to
    // keep the same length and order.
    static const char* const texts[] = {
        "reunião amanhã às dez com o time de produto para revisar o lançamento",
        "manda o relatório pro cliente hoje",
        "oi tudo bem",
        "lembrar de comprar pão, café e açúcar na volta",
        "a apresentação de sexta precisa de mais dados sobre a retenção dos usuários no último trimestre",
        "ok combinado",
    };
    // An empty string means no correction and is stored as null.
    static const char* const corrected[] = {
        "", "Mande o relatório para o cliente hoje.", "Oi, tudo bem?", "", "", "Ok, combinado.",
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const QDateTime now = QDateTime::currentDateTime();
    int id = 0;
    for (int day = 13; day >= 0; --day) {
        // Gives 0 to 4 dictations a day in a fixed pattern: day 13 has 94 % 5 = 4, day 1 has 10 %
        // 5 = 0 and today has 3. Over the fourteen days that makes 29 entries, with three days
        // left empty for the statistics.
        const int count = (day * 7 + 3) % 5;
        for (int i = 0; i < count; ++i) {
            // Steps through the six texts, starting at another one each day. The duration follows
            // the same index, from 1.5 seconds for the first text to 8.0 for the last.
            const int pick = (day + i) % 6;
            // Counts back in whole hours from the present time of that day. With three entries
            // they lie 3, 2 and 1 hours back, so the list runs from oldest to newest and nothing
            // lies in the future.
            const QDateTime when = now.addDays(-day).addSecs(-3600LL * (count - i));
            list.push_back({{"id", ++id},
                            {"timestamp", when.toString(Qt::ISODateWithMs).toStdString()},
                            {"original", texts[pick]},
                            {"corrected", *corrected[pick] != '\0' ? nlohmann::ordered_json(corrected[pick])
                                                                   : nlohmann::ordered_json(nullptr)},
                            {"duration_seconds", 1.5 + pick * 1.3}});
        }
    }
    std::string long_text;
    for (int i = 0; i < 6; ++i) {
        long_text += "Precisamos alinhar o cronograma do projeto com a equipe de design, revisar os custos ";
    }
    // One minute old, which makes it the newest entry and the last in the list.
    list.push_back({{"id", ++id},
                    {"timestamp", now.addSecs(-60).toString(Qt::ISODateWithMs).toStdString()},
                    {"original", long_text},
                    {"corrected", nullptr},
                    {"duration_seconds", 0.0}});
    // Uses the same crypto options the history is opened with afterwards, so that it can read the
    // file.
    storage::LocalCrypto(crypto).write_json(file, list);
}

// A main window on its own data folder; `history` false leaves it empty.
struct Scene {
    // The order of the members matters, as they are destroyed from the last to the first. The
    // window goes first, then the services it holds plain pointers to, and the folder with the
    // files goes last. `data` also needs `scratch` to exist before it.
    QTemporaryDir scratch;
    fs::path data{scratch.path().toStdString()};
    std::unique_ptr<storage::Settings> settings;
    std::unique_ptr<storage::TranscriptionHistory> history;
    std::unique_ptr<core::SessionFlow> session;
    core::BackgroundTasks tasks{"screens"};
    std::unique_ptr<core::SpeechService> speech;
    std::unique_ptr<MainWindow> window;

    // `extra_settings` is pasted into the JSON right after the theme, so it has to begin with a
    // comma and hold complete members; left empty, it adds nothing.
    Scene(const fs::path& root, ui::Theme theme, bool with_history, const std::string& extra_settings = {}) {
        // Written before Settings is created, so that the settings are loaded from this file.
        write_text(data / "config.json",
                   std::string(R"({"onboarding_completed": true, "onboarding_version": 2,
            "auth_token": "local:ana@exemplo.com", "user_email": "ana@exemplo.com", "theme": ")") +
                       std::string(ui::theme_name(theme)) + "\"" + extra_settings + "}");
        settings = std::make_unique<storage::Settings>(
            storage::SettingsOptions{data / "config.json", {}});
        storage::HistoryOptions options;
        options.file = data / "history.enc";
        // The key lies in the scratch folder next to the history, which keeps the pictures apart
        // from the user's own data.
        options.crypto.key_dir = data;
        // An error in writing or opening the history is printed and leaves `history` null; the
        // window is built all the same.
        try {
            if (with_history) write_history(*options.file, options.crypto);
            history = std::make_unique<storage::TranscriptionHistory>(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "murmo_screens: no history (%s)\n", e.what());
        }
        // The stored session counts, so the window opens on its pages.
        core::SessionServices session_services;
        session_services.settings = settings.get();
        session_services.has_access_token = [] { return true; };
        session = std::make_unique<core::SessionFlow>(std::move(session_services));
        core::MainWindowContext context;
        context.session = session.get();
        // The key comes from a function that returns a fixed text, and saving one does nothing, so
        // no key store of the system is read or changed.
        speech = std::make_unique<core::SpeechService>(
            *settings, tasks,
            core::SpeechService::KeyVault{[] { return std::string("gsk_screens"); }, [](const std::string&) {}},
            nullptr);
        speech->load_key();
        context.speech_service = speech.get();
        context.settings = settings.get();
        context.history = history.get();
        context.root_dir = root;
        context.apply_theme = [](const std::string& name) { qApp->setStyleSheet(ui::get_stylesheet(name)); };
        // Empty callbacks: pressing an update button in these windows starts nothing.
        context.callbacks.update_check = [] {};
        context.callbacks.update_download = [] {};
        context.callbacks.update_install = [] {};
        // The context is moved into the window, but the pointers in it still belong to this Scene.
        window = std::make_unique<MainWindow>(std::move(context));
        window->show_window();
        settle(400);
    }
};

} // namespace

bool render_pages(const QDir& out, const fs::path& root, ui::Theme theme) {
    const QString theme_name = QString::fromUtf8(ui::theme_name(theme).data());
    // Declared ahead of every Scene in this function, so it is in place before the first window is
    // built and outlasts them all.
    ScopedLocalAuth local_auth;
    bool ok = true;
    // Saves under the given name plus the theme, after time for layout and animations. It clears
    // ok on a failure and carries on with the next picture.
    const auto shot = [&](QWidget& widget, const QString& name) {
        settle(350);
        ok = save(widget.grab().toImage(), out, QStringLiteral("%1_%2").arg(name, theme_name)) && ok;
    };

    // --- Empty history and statistics -----------------------------------
    {
        // A Scene of its own, because whether there is a history is settled when the window is
        // built.
        Scene empty(root, theme, false);
        empty.window->switch_to(MainPage::history);
        shot(*empty.window, QStringLiteral("history_empty"));
        empty.window->switch_to(MainPage::stats);
        shot(*empty.window, QStringLiteral("stats_empty"));
        empty.window->hide();
    }

    // --- With a history ---------------------------------------------------
    Scene scene(root, theme, true, R"(, "update_available_version": "9.0.0", "update_last_checked_at": 1766300000)");
    MainWindow& window = *scene.window;

    window.switch_to(MainPage::history);
    shot(window, QStringLiteral("history_filled"));
    ui::HistoryPage& history = *window.history_page();
    // The list can be empty when the history could not be opened, so cards are counted before they
    // are used here and below.
    if (!history.cards().empty()) history.cards().front()->set_expanded(true);
    if (history.cards().size() > 2) {
        history.cards()[1]->select_box()->setChecked(true);
        history.cards()[2]->select_box()->setChecked(true);
    }
    shot(window, QStringLiteral("history_expanded"));
    history.filters_toggle()->setChecked(true);
    // Among the sample texts only "manda o relatório pro cliente hoje" holds this word, and it has
    // a correction, so the search and the corrected-only filter agree on it.
    history.search_field()->setText(QStringLiteral("relatório"));
    history.corrected_only_box()->setChecked(true);
    history.date_filter_box()->setChecked(true);
    settle(400);
    shot(window, QStringLiteral("history_filters"));
    // The "De:" field's calendar, opened as a click on its arrow opens it,
    // drawn over the page where it shows.
    if (QDateEdit* from = history.from_date_edit()) {
        // Ten pixels in from the right edge at half the height, where the field draws its arrow.
        const QPoint arrow(from->width() - 10, from->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, arrow, from->mapToGlobal(arrow), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        // The calendar sits inside a popup window of its own, and window() climbs to that.
        // calendarWidget() is null when the field has no calendar popup.
        QWidget* popup = from->calendarWidget() != nullptr ? from->calendarWidget()->window() : nullptr;
        settle(350);
        if (popup != nullptr && popup->isVisible()) {
            QImage page = window.grab().toImage();
            QPainter painter(&page);
            // Grabbing the main window leaves out the popup, which is a separate top-level window.
            // It is painted on afterwards, with its screen position converted to the coordinates
            // of the page.
            painter.drawPixmap(window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
            // The painter has to let go of the image before it is saved.
            painter.end();
            ok = save(page, out, QStringLiteral("history_calendar_%1").arg(theme_name)) && ok;
            popup->hide();
        } else {
            std::fprintf(stderr, "murmo_screens: the date field's calendar did not open\n");
            ok = false;
        }
    }
    // The filters set above are still on; this text occurs in none of the entries, so the page
    // shows its message for no results.
    history.search_field()->setText(QStringLiteral("nada disso"));
    settle(400);
    shot(window, QStringLiteral("history_no_match"));
    history.reset_filters();
    history.filters_toggle()->setChecked(false);

    window.switch_to(MainPage::stats);
    shot(window, QStringLiteral("stats"));
    window.set_sidebar_collapsed(true);
    shot(window, QStringLiteral("stats_collapsed"));
    window.set_sidebar_collapsed(false);

    // Settings: the whole page at once, then the window scrolled to each card.
    window.switch_to(MainPage::settings);
    ui::SettingsPage& settings = *window.settings_page();
    settle(300);
    if (QWidget* content = settings.widget()) {
        settle(200);
        // Grabs the widget inside the scroll area, which holds the full height of the page and not
        // just the visible part.
        ok = save(content->grab().toImage(), out, QStringLiteral("settings_full_%1").arg(theme_name)) && ok;
    }
    for (ui::Card* card : settings.sections()) {
        settings.ensureWidgetVisible(card, 0, 0);
        // Puts the top of the card 8 pixels below the top of the view. The scroll bar limits the
        // value to its range, so the last cards may stand lower.
        settings.verticalScrollBar()->setValue(card->y() - 8);
        // The file name comes from the heading of the card, or is "card" without one. The
        // replacements below take out the accents: "Opções" would become "opcoes".
        const QString title = card->findChild<ui::SectionHeader*>() != nullptr
                                  ? card->findChild<ui::SectionHeader*>()->text().toLower()
                                  : QStringLiteral("card");
        shot(window, QStringLiteral("settings_") + QString(title).replace(QStringLiteral("ç"), QStringLiteral("c"))
                                                       .replace(QStringLiteral("õ"), QStringLiteral("o"))
                                                       .replace(QStringLiteral("ã"), QStringLiteral("a"))
                                                       .replace(QStringLiteral("á"), QStringLiteral("a"))
                                                       .replace(QStringLiteral("ê"), QStringLiteral("e")));
    }
    // The own speech service chosen: its form under the choice.
    if (ui::SegmentedControl* choice = settings.speech_choice()) {
        // The button is found by its value, not by its place or label, and click() runs the same
        // handlers as a user's click.
        for (auto* button : choice->buttons()) {
            if (button->value() == QStringLiteral("own")) button->click();
        }
        settle(200);
        settings.ensureWidgetVisible(settings.speech_service_form(), 0, 0);
        shot(window, QStringLiteral("settings_own_service"));
    }
    // The updates section while a download runs and after one failed.
    settings.on_update_download_started(QStringLiteral("9.0.0"));
    // The page is told of the progress directly and nothing is downloaded. The calls follow the
    // order of a real download: started, progress, failed.
    settings.on_update_download_progress(42);
    shot(window, QStringLiteral("settings_update_downloading"));
    settings.on_update_download_failed(QStringLiteral("Falha ao baixar. Verifique sua internet e tente novamente."));
    shot(window, QStringLiteral("settings_update_failed"));

    // The hotkey editor: as it opens, and refusing a single key.
    settings.change_hotkey();
    // This works only because change_hotkey() returns while the dialog is still open.
    if (ui::HotkeyDialog* dialog = settings.hotkey_dialog()) {
        shot(*dialog, QStringLiteral("dialog_hotkey"));
        dialog->field()->setText(QStringLiteral("g"));
        // Saving a single letter is refused, so the dialog stays open with its error for the
        // second picture.
        dialog->save();
        shot(*dialog, QStringLiteral("dialog_hotkey_error"));
        dialog->reject();
        settle(100);
    }

    // The microphone test on a stand-in input that hears a voice.
    auto input = std::make_shared<test::FakeAudioInput::Log>();
    // The log is shared with the fake input, so a device listed here, before the dialog exists, is
    // there when the dialog looks for one.
    input->devices = {audio::AudioDevice{0, "Microfone virtual", 1}};
    // Declared before the dialog, since the probe made for it keeps using these tasks; they have
    // to be destroyed after it.
    core::BackgroundTasks microphone_tasks("screens");
    ui::MicTestDialog mic(&window, [input, &microphone_tasks] {
        return std::make_unique<core::MicrophoneProbe>(
            [input] {
                return std::make_unique<audio::AudioRecorder>(16000, 1, std::make_unique<test::FakeAudioInput>(input));
            },
            microphone_tasks);
    });
    mic.show();
    // Waits up to about two seconds, 100 times 20 ms, for the dialog to be ready, and then goes on
    // in either case.
    for (int i = 0; i < 100 && !mic.is_ready(); ++i) settle(20);
    std::vector<float> voice(800);
    // A sine wave with a peak of 0.35. At 0.2 radians a sample, one swing takes about 31 samples,
    // so a block of 800 holds some 25.
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.35F * std::sin(static_cast<float>(i) * 0.2F);
    for (int i = 0; i < 6; ++i) {
        input->deliver(voice);
        // The pause between blocks lets the dialog handle each one and redraw before the next
        // arrives.
        settle(60);
    }
    shot(mic, QStringLiteral("dialog_mic_test"));
    mic.reject();
    window.hide();
    return ok;
}

} // namespace murmo::screens
