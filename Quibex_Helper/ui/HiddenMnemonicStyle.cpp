/*
 * Answers the underline-shortcut hint with 0 and hands every other hint to the wrapped style
 * unchanged.
 */
#include "ui/HiddenMnemonicStyle.hpp"

namespace quibex {

int HiddenMnemonicStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                   QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_UnderlineShortcut)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace quibex
