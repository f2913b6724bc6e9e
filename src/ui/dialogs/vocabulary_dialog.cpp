/*
 * Turns a list of words into editable text, one per line, and turns that text back into a cleaned
 * list. The constructor joins the given words with line breaks and fills the editor; words() goes
 * the other way, through lines_of and storage::normalize_word_list. Each edit runs update_summary,
 * which puts the same text through the same cleaning, so the count under the editor is the size of
 * the list words() would return at that moment. Nothing is saved here: the caller reads words()
 * once the dialog is accepted.
 */
#include "ui/dialogs/vocabulary_dialog.h"

#include "storage/setting.h"
#include "ui/components/kit_builders.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmo::ui {
namespace {

// Blank lines stay in the result: "a\n\nb" gives three entries, and empty text gives one empty
// entry rather than none. Whoever uses the list has to skip them.
std::vector<std::string> lines_of(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
}

} // namespace

QString vocabulary_count_text(std::size_t count) {
    if (count == 0) return QStringLiteral("Nenhuma palavra ainda");
    if (count == 1) return QStringLiteral("1 palavra ou nome");
    return QStringLiteral("%1 palavras e nomes").arg(count);
}

VocabularyDialog::VocabularyDialog(const std::vector<std::string>& words, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Vocabulário"));
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(named_label(QStringLiteral("Suas palavras e nomes"), QStringLiteral("settingTitle")));
    auto* hint = named_label(QStringLiteral("Uma por linha: nomes de pessoas, empresas, produtos, termos do seu "
                                            "trabalho. O serviço de fala recebe a lista como dica e a correção "
                                            "mantém essas palavras como escritas aqui."),
                             QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    column->addWidget(hint);

    m_editor = new QPlainTextEdit;
    m_editor->setAccessibleName(QStringLiteral("Palavras e nomes, um por linha"));
    // Tab moves on to the buttons instead of typing a tab character, so the keyboard can leave the
    // editor.
    m_editor->setTabChangesFocus(true);
    m_editor->setMinimumHeight(180);
    QStringList lines;
    for (const std::string& word : words) lines << QString::fromStdString(word);
    m_editor->setPlainText(lines.join(QLatin1Char('\n')));
    column->addWidget(m_editor, 1);

    m_summary = named_label(QString(), QStringLiteral("mutedLabel"));
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);

    auto* buttons = row_layout(10);
    buttons->addStretch(1);
    auto* cancel = keyboard_push_button(QStringLiteral("Cancelar"), QStringLiteral("secondaryButton"));
    m_save = keyboard_push_button(QStringLiteral("Salvar"), QStringLiteral("primaryButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &VocabularyDialog::update_summary);
    // The editor was filled before textChanged was connected, so the first count has to be asked
    // for. Connecting before the fill would run update_summary while m_summary is still null.
    update_summary();
}

std::vector<std::string> VocabularyDialog::words() const {
    return storage::normalize_word_list(lines_of(m_editor->toPlainText()));
}

QString VocabularyDialog::summary_text() const {
    return m_summary->text();
}

void VocabularyDialog::update_summary() {
    const std::vector<std::string> lines = lines_of(m_editor->toPlainText());
    std::size_t written = 0;
    bool too_long = false;
    for (const std::string& line : lines) {
        const QString word = QString::fromStdString(line).trimmed();
        if (word.isEmpty()) continue;
        ++written;
        // Counts code points, not UTF-16 units: an emoji outside the basic plane is one letter
        // here, while QString::size() would say two.
        if (static_cast<std::size_t>(word.toUcs4().size()) > storage::WordList::kMaxWordLength) too_long = true;
    }
    const std::size_t kept = storage::normalize_word_list(lines).size();
    QString text = vocabulary_count_text(kept);
    // Only one limit is mentioned, and the number of words comes first. `written` counts the
    // non-blank lines before cleaning, because `kept` is measured after it and can't show that
    // something was left out.
    if (written > storage::WordList::kMaxWords) {
        text += QStringLiteral(". Só as primeiras %1 são guardadas.").arg(storage::WordList::kMaxWords);
    } else if (too_long) {
        text += QStringLiteral(". Linhas com mais de %1 letras são cortadas.").arg(storage::WordList::kMaxWordLength);
    }
    m_summary->setText(text);
}

} // namespace murmo::ui
