#pragma once
// The caution badges of a change or an activity entry: one tinted badge (symbol and text) per
// caution, in the given order, wrapping onto further lines when the width runs out. One widget draws
// them all, so a log of hundreds of entries stays light, and assistive technology reads the row as one
// element naming every badge. The badge of a change to the machine's settings names the machine in
// the model's words (MachineTexts::settingCaution, given by the view that owns the badges). Main thread.

#include "model/ActivityLog.hpp"
#include "ui/TextStyle.hpp"

#include <QString>
#include <QWidget>
#include <vector>

namespace quibex {

class CautionLabels : public QWidget {
    Q_OBJECT
public:
    explicit CautionLabels(std::vector<Caution> cautions = {}, QWidget* parent = nullptr);

    void setCautions(std::vector<Caution> cautions);
    const std::vector<Caution>& cautions() const { return m_cautions; }
    // The words of the machine-setting badge; empty: the Mac's.
    void setSettingCaution(const QString& text);
    // The badge's text as these badges draw it.
    QString badgeText(Caution caution) const;

    // The Mac's words for each badge.
    static QString text(Caution caution);
    static QString symbol(Caution caution);
    static Tint tint(Caution caution);
    // The badge texts joined with ", ": the row's accessible name.
    static QString combinedText(const std::vector<Caution>& cautions, const QString& settingCaution = {});

    // Where each badge draws its symbol and its text, in the widget's coordinates.
    struct BadgeArea {
        Caution caution;
        QRect symbol;
        QRect text;
    };
    std::vector<BadgeArea> badgeAreas() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Placed {
        Caution caution;
        QRect rect;
    };
    std::vector<Placed> place(int width) const;
    int badgeWidth(Caution caution) const;
    int badgeHeight() const;
    int iconSize() const;

    std::vector<Caution> m_cautions;
    QString m_settingCaution;
};

} // namespace quibex
