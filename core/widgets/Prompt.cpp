#include "Prompt.h"

namespace {

class MessageBoxHandler : public PromptHandler
{
public:
    QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        if (defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(defaultButton);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
};

MessageBoxHandler g_boxes;
PromptHandler* g_handler = &g_boxes;

} // namespace

QMessageBox::StandardButton Prompt::Show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
{
    return g_handler->Ask(parent, icon, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton Prompt::Information(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons)
{
    return Show(parent, QMessageBox::Information, title, text, buttons);
}

QMessageBox::StandardButton Prompt::Warning(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons)
{
    return Show(parent, QMessageBox::Warning, title, text, buttons);
}

QMessageBox::StandardButton Prompt::Critical(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons)
{
    return Show(parent, QMessageBox::Critical, title, text, buttons);
}

QMessageBox::StandardButton Prompt::Question(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    return Show(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

PromptHandler* Prompt::Install(PromptHandler* handler)
{
    PromptHandler* previous = (g_handler == &g_boxes) ? nullptr : g_handler;
    g_handler = handler ? handler : &g_boxes;
    return previous;
}
