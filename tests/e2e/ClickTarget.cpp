// An ordinary application window for the desktop tests: one flat colour, and a line on standard
// output for every mouse button pressed on it ("press <x> <y>", screen coordinates).
//
//   click-target <colour> <x> <y> <width> <height> [fullscreen]
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>

#include <cstdio>

namespace {

class ClickTarget : public QRasterWindow
{
public:
    explicit ClickTarget(QColor colour) : m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent * /*event*/) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint global = event->globalPosition().toPoint();
        std::printf("press %d %d\n", global.x(), global.y());
        std::fflush(stdout);
    }
    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_told) {
            m_told = true;
            std::printf("shown\n");
            std::fflush(stdout);
        }
    }

private:
    QColor m_colour;
    bool m_told = false;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() < 6) {
        std::fprintf(stderr, "usage: click-target <colour> <x> <y> <width> <height> [fullscreen]\n");
        return 2;
    }
    ClickTarget window{QColor(arguments.at(1))};
    window.setTitle(QStringLiteral("Click target"));
    window.setGeometry(arguments.at(2).toInt(), arguments.at(3).toInt(), arguments.at(4).toInt(),
                       arguments.at(5).toInt());
    if (arguments.size() > 6 && arguments.at(6) == QLatin1String("fullscreen")) {
        window.showFullScreen();
    } else {
        window.show();
    }
    return QGuiApplication::exec();
}
