/*
 * Makes a QIcon whose real icon is built by a supplied function only when the icon is first
 * painted, sized or queried. The engine hands every question to a shared Made holder, which runs
 * the function once and then drops it. Clones of the engine share that holder, so all copies of
 * the icon build it just once. Adding a pixmap or file to one copy first gives that copy its own
 * holder, seeded with the built icon, and leaves the others unchanged.
 */
#include "core/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <utility>

namespace rows {
namespace {

struct Made {
    std::function<QIcon()> make;
    QIcon icon;
    bool done = false;

    const QIcon& get()
    {
        // done is set before make runs, so a get() reached from inside make returns the
        // still-empty icon instead of calling make again. Clearing make afterwards releases
        // whatever it captured.
        if (!done) {
            done = true;
            if (make)
                icon = make();
            make = nullptr;
        }
        return icon;
    }
};

// Hands every question to the made icon.
class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::shared_ptr<Made> made) : m_made(std::move(made)) {}

    // Passes Qt::AlignCenter, so a made icon smaller than rect is centred in it.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_made->get().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_made->get().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_made->get().pixmap(size, mode, state);
    }
    // Changing a copy changes that copy only: it gets a made icon of its own.
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        own().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        own().addFile(fileName, size, mode, state);
    }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(m_made); }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return m_made->get().availableSizes(mode, state);
    }
    QString iconName() const override { return m_made->get().name(); }
    void virtual_hook(int id, void* data) override
    {
        switch (id) {
        case AvailableSizesHook: {
            auto* arg = static_cast<AvailableSizesArgument*>(data);
            arg->sizes = m_made->get().availableSizes(arg->mode, arg->state);
            break;
        }
        case IconNameHook:
            *static_cast<QString*>(data) = m_made->get().name();
            break;
        case IsNullHook:
            *static_cast<bool*>(data) = m_made->get().isNull();
            break;
        case ScaledPixmapHook: {
            // The made icon scales as QIcon::pixmap does for this device ratio.
            auto* arg = static_cast<ScaledPixmapArgument*>(data);
            // For example, a 32x32 request at scale 2 asks the made icon for 16x16. A scale of 0
            // or less keeps the size as given.
            const QSize logical = arg->scale > 0 ? arg->size / arg->scale : arg->size;
            arg->pixmap = m_made->get().pixmap(logical, arg->mode, arg->state);
            break;
        }
        // Any other hook goes to the base engine unchanged.
        default:
            QIconEngine::virtual_hook(id, data);
        }
    }

private:
    QIcon& own()
    {
        // Copying the icon forces the making if it has not happened yet, so the added pixmap or
        // file joins the made icon rather than an empty one.
        auto mine = std::make_shared<Made>();
        mine->icon = m_made->get();
        mine->done = true;
        m_made = std::move(mine);
        return m_made->icon;
    }

    std::shared_ptr<Made> m_made;
};

}  // namespace

QIcon DeferredIcon(std::function<QIcon()> make)
{
    auto made = std::make_shared<Made>();
    made->make = std::move(make);
    return QIcon(new DeferredIconEngine(std::move(made)));
}

}  // namespace rows
