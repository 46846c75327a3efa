/*
 * Builds a dialog that lists refused channels by reason and reports its end once through
 * sheetEnded. The constructor lays out all groups up front; beginSheet then shows the window. The
 * OK button and the dialog's own finished signal both lead to endSheet, where m_sheetEnded lets
 * just the first through. The destructor sets the same flag, so destruction is silent.
 */
#include "ChannelRejectionsWindowController.h"

#include "OutsideText.h"
#include "RelayAlertBox.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int stackWidth = 380;
// The small system font against the standard one.
constexpr qreal smallFontScale = 11.0 / 13.0;

// Returns a reference to the one shared opener, so that setUrlOpener can assign to it. A
// replacement therefore holds for all controllers until it is replaced again.
std::function<void(const QUrl &)> &urlOpener()
{
    static std::function<void(const QUrl &)> opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

QFont smallFont(QFont font)
{
    // A 13 point font becomes 11 points, and other sizes shrink in the same proportion.
    font.setPointSizeF(font.pointSizeF() * smallFontScale);
    return font;
}

QLabel *wrappingLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    OutsideText::makePlain(label);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

} // namespace

void ChannelRejectionsWindowController::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    urlOpener() = std::move(opener);
}

ChannelRejectionsWindowController::ChannelRejectionsWindowController(QList<Group> groups, QObject *parent)
    : QObject(parent), m_groups(std::move(groups)), m_window(new QDialog)
{
    // With CustomizeWindowHint just the hints named here apply, so the window has a title but no
    // close button.
    m_window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_window->resize(420, 200);

    auto *content = new QVBoxLayout(m_window);
    auto *stack = new QWidget(m_window);
    stack->setFixedWidth(stackWidth);
    auto *stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(16);

    //: channel picker rejection
    m_headline = wrappingLabel(tr("Some channels could not be added."), stack);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    stackLayout->addWidget(m_headline);

    const QLocale locale;
    for (int i = 0; i < m_groups.size(); ++i) {
        const Group &group = m_groups.at(i);
        auto *groupStack = new QVBoxLayout;
        groupStack->setSpacing(4);
        QLabel *reason = wrappingLabel(group.reason, stack);
        QLabel *channels = wrappingLabel(locale.createSeparatedList(group.channels), stack);
        channels->setFont(smallFont(channels->font()));
        QPalette secondary = channels->palette();
        // Borrows the placeholder colour, so the channel names look secondary in whatever palette
        // is in use.
        secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
        channels->setPalette(secondary);
        groupStack->addWidget(reason);
        groupStack->addWidget(channels);
        QPushButton *help = nullptr;
        if (group.helpURL) {
            //: alert button, opens the help page about this error
            help = new QPushButton(tr("Open Help"), stack);
            help->setFont(smallFont(help->font()));
            // Otherwise a focused help button in a dialog would become the default and take the
            // Enter key from OK.
            help->setAutoDefault(false);
            help->setProperty("tag", i);
            connect(help, &QPushButton::clicked, this, [this, i] { helpPressed(i); });
            groupStack->addWidget(help, 0, Qt::AlignLeft);
        }
        stackLayout->addLayout(groupStack);
        m_reasonLabels.append(reason);
        m_channelLabels.append(channels);
        // Appended even when null, so that index i means the same group in all three lists and in
        // m_groups.
        m_helpButtons.append(help);
    }
    content->addWidget(stack, 0, Qt::AlignLeft);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    //: alert button
    m_okButton = new QPushButton(tr("OK"), m_window);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &ChannelRejectionsWindowController::okPressed);
    buttons->addWidget(m_okButton);
    content->addLayout(buttons);
    // Titled only: the window takes the size its content needs.
    content->setSizeConstraint(QLayout::SetFixedSize);

    // Catches ends that bypass OK, such as Escape, which rejects the dialog.
    connect(m_window, &QDialog::finished, this, &ChannelRejectionsWindowController::endSheet);
}

ChannelRejectionsWindowController::~ChannelRejectionsWindowController()
{
    // Going away is not the sheet's end: nobody is told any more.
    m_sheetEnded = true;
    // The pointer is null when the dialog was already deleted elsewhere, for example along with a
    // parent window. Otherwise it is disconnected first, so that nothing calls back into a
    // controller being destroyed.
    if (!m_window.isNull()) {
        m_window->disconnect(this);
        delete m_window.data();
    }
}

QDialog *ChannelRejectionsWindowController::window() const
{
    return m_window;
}

void ChannelRejectionsWindowController::beginSheet(QWidget *parent)
{
    // A controller serves for one showing; once ended, it cannot be shown again.
    if (m_window.isNull() || m_sheetEnded) {
        return;
    }
    RelayAlertBox::beginSheet(m_window, parent);
}

void ChannelRejectionsWindowController::helpPressed(int index)
{
    // The method is public, so it checks the index itself, along with the address that it
    // dereferences below.
    if (index < 0 || index >= m_groups.size() || !m_groups.at(index).helpURL) {
        return;
    }
    urlOpener()(*m_groups.at(index).helpURL);
}

void ChannelRejectionsWindowController::okPressed()
{
    // done emits finished, which already runs endSheet, and the call below then does nothing. For
    // a window that is not visible, the call below is what reports the end.
    if (!m_window.isNull() && m_window->isVisible()) {
        m_window->done(QDialog::Accepted);
    }
    endSheet();
}

void ChannelRejectionsWindowController::endSheet()
{
    // The flag is set before the signal goes out, so a slot that closes the window again does not
    // cause a second one.
    if (std::exchange(m_sheetEnded, true)) {
        return;
    }
    Q_EMIT sheetEnded();
}
