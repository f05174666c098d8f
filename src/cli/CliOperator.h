#pragma once

#include "core/Operator.h"

#include <cstdio>

// The command line's Operator: messages go to stderr, one per line, as the windows would show
// them; there is nobody to ask, so questions take their default answer and dialogs are
// cancelled (every command takes its files as arguments). Thread-safe.
class CliOperator : public Operator
{
public:
    explicit CliOperator(std::FILE *out = stderr) : m_out(out) {}

    void tell(const QString &text, const QString &title, Icon icon) override;
    Answer ask(const QString &text, const QString &title, Icon icon,
               Answer defaultAnswer) override;
    std::optional<QString> askText(const QString &prompt, const QString &title,
                                   const QString &initial) override;
    std::optional<QString> chooseOpenFile(const FileDialog &dialog) override;
    std::optional<QString> chooseSaveFile(const FileDialog &dialog) override;

private:
    std::FILE *m_out;
};
