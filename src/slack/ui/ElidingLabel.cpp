/*
 * Shows as much of m_fullText as fits. Both setFullText and resizeEvent lead to updateShownText,
 * which starts from the full text again, so a label that grows regains what was cut.
 */
#include "ElidingLabel.h"

#include "OutsideText.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

ElidingLabel::ElidingLabel(QWidget *parent, int maximumLines) : QLabel(parent), m_maximumLines(qMax(1, maximumLines))
{
    OutsideText::makePlain(this);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(false);
    // Ignored makes the layout disregard the width the text would like.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingLabel::setFullText(const QString &text)
{
    m_fullText = text;
    updateShownText();
}

QSize ElidingLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidingLabel::updateShownText()
{
    const QFontMetrics metrics(font());
    // A contents width of 200 with a margin of 4 leaves 192; a tiny label gives 0, not a negative
    // width.
    const int width = qMax(0, contentsRect().width() - 2 * margin());
    QString shown;
    if (m_maximumLines == 1) {
        shown = metrics.elidedText(m_fullText, Qt::ElideRight, width);
    } else {
        // The lines are broken here rather than by the label, so that the cut falls exactly where
        // the last allowed line ends.
        QTextLayout layout(m_fullText, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With three lines allowed, two are stored as wrapped; the third takes all the
            // remaining text and is elided if too long.
            if (lines.size() == m_maximumLines - 1) {
                const QString rest = m_fullText.mid(line.textStart());
                lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
                break;
            }
            QString text = m_fullText.mid(line.textStart(), line.textLength());
            // Spaces at a wrap point belong to the line before it and are dropped.
            while (!text.isEmpty() && text.back().isSpace()) {
                text.chop(1);
            }
            lines.append(text);
        }
        layout.endLayout();
        shown = lines.join(QLatin1Char('\n'));
    }
    // Skips needless layout updates while resizing.
    if (shown != text()) {
        setText(shown);
    }
}
