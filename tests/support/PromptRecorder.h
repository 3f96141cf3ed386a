#pragma once

// Installs itself as the prompt handler for its lifetime: records every box that would have
// been shown and answers with scripted buttons (Ok/Yes by default).

#include "Prompt.h"

#include <QList>
#include <QString>
#include <QStringList>

struct RecordedPrompt
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

class PromptRecorder : public PromptHandler
{
public:
    PromptRecorder() { previous_ = Prompt::Install(this); }
    ~PromptRecorder() override { Prompt::Install(previous_); }

    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        prompts.append({icon, title, text, buttons});
        if (!answers.isEmpty())
            return answers.takeFirst();
        if (buttons & QMessageBox::Ok)
            return QMessageBox::Ok;
        if (buttons & QMessageBox::Yes)
            return QMessageBox::Yes;
        return QMessageBox::NoButton;
    }

    // Every box so far as "title: text", so a failed comparison shows what came instead.
    QStringList Shown() const
    {
        QStringList shown;
        for (const RecordedPrompt& p : prompts)
            shown << p.title + QStringLiteral(": ") + p.text;
        return shown;
    }

    QList<RecordedPrompt> prompts;
    QList<QMessageBox::StandardButton> answers;  // consumed in order

private:
    PromptHandler* previous_ = nullptr;
};
