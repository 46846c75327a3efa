#pragma once

#include <QToolButton>

// An image button of the Appearance pane's icon choice: checkable, and while checked it outlines
// itself with a rounded rectangle in the palette's accent colour so the chosen image stands out
// without a pressed-in look. Owned by its parent widget.
class BorderHighlightButton : public QToolButton
{
    Q_OBJECT
public:
    explicit BorderHighlightButton(QWidget *parent = nullptr);

    // The outline drawn while checked, in the button's own coordinates.
    QRectF highlightRect() const;

    static constexpr qreal CornerRadius = 10.0;
    static constexpr qreal LineWidth = 2.0;

protected:
    void paintEvent(QPaintEvent *event) override;
};
