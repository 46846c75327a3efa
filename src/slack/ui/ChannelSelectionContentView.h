#pragma once

#include <QWidget>

#include <functional>

// The channel picker's content: takes the Escape key (whatever the modifiers) before the dialog
// would reject itself, and hands it to `onEscape`; every other key goes on as usual.
class ChannelSelectionContentView : public QWidget
{
    Q_OBJECT
public:
    explicit ChannelSelectionContentView(QWidget *parent = nullptr) : QWidget(parent) {}

    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
