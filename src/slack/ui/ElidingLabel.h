#pragma once

#include <QLabel>
#include <QString>

// A selectable plain-text label that never widens its layout: its text is cut with an ellipsis to
// the width it is given. With more than one line allowed it wraps at word boundaries and the last
// visible line ends in the ellipsis when the text needs more lines.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget *parent = nullptr, int maximumLines = 1);

    // The whole text; text() is what is shown.
    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }
    int maximumLines() const { return m_maximumLines; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateShownText();

    QString m_fullText;
    int m_maximumLines;
};
