#pragma once

#include "storage/setting.h"
#include "storage/settings.h"
#include "ui/dialogs/hotkey_dialog.h"
#include "ui/dialogs/vocabulary_dialog.h"
#include "ui/theme/theme.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace murmo::storage {
class Settings;
} // namespace murmo::storage

namespace murmo::core {
class SpeechService;
} // namespace murmo::core

namespace murmo::ui {

class Card;
class SegmentedControl;
class SettingRow;
class SpeechServiceForm;

// "Configurações": the account state and every user setting as rows of
// switches and segmented choices, grouped in cards, and the updates section.
// Each change is stored at once and saved; the services that follow a
// setting apply it. Without a settings store the page shows the defaults and
// its controls change nothing.
class SettingsPage : public QScrollArea {
    Q_OBJECT
public:
    // One of the update functions of the self-update; may be empty. A
    // function that throws failed, and the page says so.
    using UpdateFunction = std::function<void()>;
    using ThemeFunction = std::function<void(const std::string& theme)>;

    // How long after "Verificar" the updates section reads the stored answer.
    static constexpr int kCheckRefreshDelayMs = 2500;

    // `on_theme_change` is the main window's theme function ("beige" or
    // "dark"); without one the page recolours only itself.
    // `speech_service`: the user's own speech service, whose card the page
    // shows; null: none.
    SettingsPage(storage::Settings* settings, ThemeFunction on_theme_change, QWidget* parent = nullptr,
                 core::SpeechService* speech_service = nullptr);
    ~SettingsPage() override;

    // The account line and the sign-out button, from the stored session.
    void refresh_account_state();
    // After a theme change: the "Tema Claro" switch follows (without a
    // signal), the rows and the hotkey pill take the new colours.
    void set_theme(Theme theme);
    // Stores the update functions (check in the background, open the
    // download page, download, install) and refreshes the updates section.
    void set_update_callbacks(UpdateFunction check, UpdateFunction open, UpdateFunction download,
                              UpdateFunction install);
    // The version shown and compared with the available one; by default the
    // program's own. Trimmed; shown as "?" when empty.
    void set_app_version(QString version);

    // The download of an update, as the controller reports it.
    void on_update_download_started(const QString& version);
    // A negative percentage is unknown: the bar shows that it is busy.
    void on_update_download_progress(int percent);
    void on_update_download_completed(const QString& path);
    void on_update_download_failed(const QString& message);
    // The updates section from the stored update state; nothing without a
    // settings store or while a download runs.
    void refresh_updates();

    // "Alterar": opens the hotkey editor (window-modal, without blocking);
    // an accepted value is stored and saved. hotkey_editing tells
    // when it opens and closes. Nothing without a settings store; an editor
    // already open is brought to the front.
    void change_hotkey();

    // The parts of the page, for tests and screenshots.
    // The switch row of a setting's key (storage::key::launch_login,
    // show_floating, dictation_fx, mute_music, gpt_correction, auto_paste,
    // theme); null for another key.
    SettingRow* toggle_row(std::string_view settings_key) const;
    // The segmented control of a setting's key (storage::key::activation_mode,
    // correction_style, message_format_mode); null for another key.
    SegmentedControl* segmented(std::string_view settings_key) const;
    // The cards in order, and one by its title ("SISTEMA"; null if none).
    const std::vector<Card*>& sections() const { return m_sections; }
    Card* section(const QString& title) const;
    QLabel* hotkey_pill() const { return m_hotkey_pill; }
    QPushButton* change_hotkey_button() const { return m_change_hotkey; }
    QPushButton* login_button() const { return m_login; }
    QPushButton* logout_button() const { return m_logout; }
    QLabel* account_label() const { return m_account; }
    QPushButton* check_button() const { return m_check; }
    QPushButton* download_button() const { return m_download; }
    QPushButton* install_button() const { return m_install; }
    QProgressBar* progress_bar() const { return m_progress; }
    QLabel* update_status_label() const { return m_update_status; }
    QLabel* version_label() const { return m_version; }
    // The open hotkey editor, or null.
    HotkeyDialog* hotkey_dialog() const { return m_hotkey_dialog; }
    // The single-shot refresh after "Verificar".
    const QTimer& check_refresh_timer() const { return m_check_refresh; }
    bool download_in_progress() const { return m_downloading; }
    const Palette& palette_colors() const { return m_palette; }
    // "SERVIÇO DE FALA" and "IDIOMA E VOCABULÁRIO".
    SegmentedControl* speech_choice() const { return m_speech_choice; }
    SpeechServiceForm* speech_service_form() const { return m_speech_form; }
    QPushButton* save_service_button() const { return m_save_service; }
    QComboBox* language_box() const { return m_language; }
    QLabel* vocabulary_label() const { return m_vocabulary_count; }
    QPushButton* edit_vocabulary_button() const { return m_edit_vocabulary; }
    // "Editar": opens the vocabulary editor (window-modal, without
    // blocking); accepted words are stored at once.
    void edit_vocabulary();
    VocabularyDialog* vocabulary_dialog() const { return m_vocabulary_dialog; }


Q_SIGNALS:
    // "Sair da conta".
    void logout_requested();
    // "Entrar".
    void login_page_requested();
    // The hotkey editor opened (true) or closed (false): the main window
    // pauses the global hotkey listener meanwhile, so that pressing a
    // combination in the editor does not start a dictation.
    void hotkey_editing(bool active);

private:
    Card* add_section(const QString& title);
    SettingRow* add_toggle(Card* card, std::string_view name, const QString& title, const QString& subtitle,
                           bool checked, bool last);
    // A row built here ("settingRow"): the title over the second line (if
    // any) at the left, the `trailing` widgets at the right.
    QWidget* add_row(Card* card, const QString& title, QLabel* second_line, bool last,
                     const std::vector<QWidget*>& trailing);
    QPushButton* make_button(const QString& text, const char* object_name);

    // A switch row for a flag it stores as it is.
    SettingRow* add_flag(Card* card, const storage::Setting<bool>& flag, const QString& title,
                         const QString& subtitle, bool checked, bool last);

    bool stored_flag(const storage::Setting<bool>& flag, bool fallback) const;
    // Sets and saves; nothing without a settings store.
    template <class T>
    void store(const storage::Setting<T>& setting, T value);

    void on_toggle(const storage::Setting<bool>& flag, bool checked);
    void on_correction_toggled(bool enabled);
    void on_theme_toggled(bool light);
    void on_format_chosen(const QString& value);
    // Greys the choices while correction is off and resets a stored
    // "message" format; true when it did reset it.
    bool apply_correction_rule(bool enabled);
    void finish_hotkey_edit(int result);
    void set_hotkey_text(const QString& hotkey);
    void style_pill();

    // "SERVIÇO DE FALA" (with a speech service) and "IDIOMA E VOCABULÁRIO".
    void build_speech_sections();
    void on_speech_choice(const QString& value);
    void show_speech_form(bool shown);
    void refresh_vocabulary_count();

    // The "ATUALIZAÇÕES" section, the last of the page.
    void build_updates_section();
    void check_for_updates();
    void download_update();
    void install_update();
    // Runs an update function; false when it threw.
    bool run_update_function(const UpdateFunction& function, const char* what);
    void set_update_buttons_enabled(bool enabled);
    void set_progress_busy(bool busy);

    storage::Settings* m_settings;
    ThemeFunction m_on_theme_change;
    Palette m_palette;
    QString m_app_version;

    UpdateFunction m_check_function;
    UpdateFunction m_open_function;
    UpdateFunction m_download_function;
    UpdateFunction m_install_function;
    bool m_downloading = false;
    // The download button opens the release page: the offer has no valid
    // signature and is never installed.
    bool m_download_opens_page = false;
    QTimer m_check_refresh;

    QVBoxLayout* m_column;
    std::vector<Card*> m_sections;
    std::vector<std::pair<std::string_view, SettingRow*>> m_toggle_rows;
    std::vector<std::pair<std::string_view, SegmentedControl*>> m_segments;

    QLabel* m_account = nullptr;
    QPushButton* m_login = nullptr;
    QPushButton* m_logout = nullptr;
    QLabel* m_hotkey_pill = nullptr;
    QPushButton* m_change_hotkey = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_check = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_install = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_update_status = nullptr;
    QPointer<HotkeyDialog> m_hotkey_dialog;

    core::SpeechService* m_speech_service = nullptr;
    SegmentedControl* m_speech_choice = nullptr;
    QWidget* m_speech_panel = nullptr;
    SpeechServiceForm* m_speech_form = nullptr;
    QPushButton* m_save_service = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_vocabulary_count = nullptr;
    QPushButton* m_edit_vocabulary = nullptr;
    QPointer<VocabularyDialog> m_vocabulary_dialog;
};

template <class T>
void SettingsPage::store(const storage::Setting<T>& setting, T value) {
    if (m_settings == nullptr) return;
    m_settings->set(setting, std::move(value));
    m_settings->save();
}

} // namespace murmo::ui
