#pragma once

#include <QDialog>
#include <QStringList>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace murmo::ui {

// The editor of the user's own words and names: one per line. "Salvar"
// accepts; the words are then read with words(), cleaned as the settings
// keep them (storage::normalize_word_list).
class VocabularyDialog : public QDialog {
    Q_OBJECT
public:
    explicit VocabularyDialog(const std::vector<std::string>& words, QWidget* parent = nullptr);

    std::vector<std::string> words() const;
    // What the line under the editor says: how many words are kept, and
    // what the limits leave out.
    QString summary_text() const;

    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* save_button() const { return m_save; }

private:
    void update_summary();

    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_save = nullptr;
};

// "3 palavras e nomes", "1 palavra ou nome", "Nenhuma palavra ainda".
QString vocabulary_count_text(std::size_t count);

} // namespace murmo::ui
