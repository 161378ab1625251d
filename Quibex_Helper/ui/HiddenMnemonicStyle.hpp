#pragma once
// The desktop's style with the mnemonics' underlines left out, as on a Mac, whose buttons show their
// plain words; the Alt shortcuts still work. Installed application-wide for the simulated Mac.

#include <QProxyStyle>

namespace quibex {

class HiddenMnemonicStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace quibex
