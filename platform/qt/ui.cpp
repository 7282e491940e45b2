// The desktop on Qt 6 Widgets. Under X11 the window manager's frame is asked
// for through the xcb connection, so that a window's outer size is known
// before it is first shown.
#include "platform/ui.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QString>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "platform/qt/display_choice.h"

// The icon's resources live in a static library, whose registration the
// linker would leave out unless called for (Q_INIT_RESOURCE, which must be
// used outside any namespace).
static void register_icon_resources() {
    Q_INIT_RESOURCE(icons);
}

namespace quorvin::platform {

namespace {

QString to_qstring(const Text& text) {
    return QString::fromStdU16String(text);
}

Text to_text(const QString& text) {
    return text.toStdU16String();
}

// Message texts carry Windows line breaks; a Qt label breaks lines at "\n".
QString display_text(const Text& text) {
    QString result = to_qstring(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QRect to_qrect(const Rect& rect) {
    return {rect.left, rect.top, rect.width, rect.height};
}

// A negative height is the em height in pixels, which is what a Qt pixel size
// is. A positive one is the cell height (ascent plus descent), so the pixel
// size is scaled by how far the font's own height misses it.
QFont to_qfont(const FontSpec& wanted) {
    QFont font(to_qstring(wanted.name));
    if (wanted.height < 0) {
        font.setPixelSize(-wanted.height);
    } else if (wanted.height > 0) {
        font.setPixelSize(wanted.height);
        const int cell = QFontMetrics(font).height();
        if (cell > 0 && cell != wanted.height) {
            font.setPixelSize(std::max(1, wanted.height * wanted.height / cell));
        }
    }
    return font;
}

enum class MessageBoxOwner { parent_or_group, none };

// A critical-icon box with one OK button, application-modal through exec().
// Asking for that modality outright would make Qt mark a box without parent
// as transient for its hidden group leader window under X11; with `none` the
// box has no owner window at all.
void show_message_box(const QString& caption, const Text& text, QWidget* parent,
                      MessageBoxOwner owner = MessageBoxOwner::parent_or_group) {
    const QString shown = display_text(text);
    QMessageBox box(QMessageBox::Critical, caption, shown, QMessageBox::Ok, parent);
    if (owner == MessageBoxOwner::none) {
        // Likewise a dialog without parent; a plain window has no owner.
        box.setWindowFlags((box.windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    }
    box.setTextFormat(Qt::PlainText);
    // Ctrl+C copies the caption, the text and the button, laid out as a
    // Windows message box copies them.
    QShortcut copy(QKeySequence::Copy, &box);
    QObject::connect(&copy, &QShortcut::activated, &box, [&caption, &shown] {
        const QString rule = QStringLiteral("---------------------------\n");
        QGuiApplication::clipboard()->setText(rule + caption + u'\n' + rule + shown + u'\n' + rule +
                                              QStringLiteral("OK   \n") + rule);
    });
    box.exec();
}

// --- The window manager's frame under X11 (EWMH) --------------------------

struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
XcbReply<Reply> own_reply(Reply* reply) {
    return XcbReply<Reply>(reply, &std::free);
}

xcb_atom_t intern_atom(xcb_connection_t* connection, std::string_view name) {
    const auto reply = own_reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<FrameExtents> read_frame_extents(xcb_connection_t* connection, xcb_window_t window,
                                               xcb_atom_t extents_atom) {
    const auto reply = own_reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents_atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4 * 4) {
        return std::nullopt;
    }
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                        static_cast<int>(values[3])};
}

bool window_manager_supports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom) {
    const xcb_atom_t supported = intern_atom(connection, "_NET_SUPPORTED");
    const auto reply = own_reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom) return true;
    }
    return false;
}

// The frame the window manager puts (or will put) around `window`. A window
// that has been framed carries _NET_FRAME_EXTENTS. One that has not yet been
// mapped gets it on request: _NET_REQUEST_FRAME_EXTENTS (EWMH 1.4) makes the
// window manager work out the frame from the window's current properties and
// set the property, which is then polled for, since the window manager is
// another client and answers in its own time. No X11, no window manager, or
// one without the request: no frame is known, and none is counted.
FrameExtents frame_extents(WId window_id) {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return {};
    xcb_connection_t* connection = x11->connection();
    const auto window = static_cast<xcb_window_t>(window_id);
    const xcb_atom_t extents_atom = intern_atom(connection, "_NET_FRAME_EXTENTS");
    if (extents_atom == XCB_ATOM_NONE) return {};
    if (const auto extents = read_frame_extents(connection, window, extents_atom)) return *extents;

    const auto geometry =
        own_reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    const xcb_atom_t request_atom = intern_atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (!geometry || request_atom == XCB_ATOM_NONE ||
        !window_manager_supports(connection, geometry->root, request_atom)) {
        return {};
    }
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = request_atom;
    xcb_send_event(connection, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);

    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (const auto extents = read_frame_extents(connection, window, extents_atom)) return *extents;
        std::this_thread::sleep_for(2ms);
    }
    return {};
}

// The edit box. The program may set its text many times a frame: each scan
// clears it and then sets the code, and scans can arrive thousands a second.
// Laying the text out and repainting the box each time would cost the main
// thread many times what the scan itself costs, for pictures nobody can see.
// So a text set by the program is held, and the line edit takes the last one
// at most once per display frame: the box shows the newest text within a
// frame, and current_text() answers from the held text at once. Every event
// the line edit receives (a key, a click, focus, an input method query, a
// drop) hands the held text over first, so the user always works on the text
// the program set last, as if it had been set at once.
class LineEdit final : public QLineEdit {
public:
    explicit LineEdit(QWidget* parent) : QLineEdit(parent) {
        apply_timer_.setSingleShot(true);
        apply_timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&apply_timer_, &QTimer::timeout, this, [this] { apply_held_text(); });
    }

    QString current_text() const { return held_ ? *held_ : text(); }

    // Cut as setText() cuts it, so that the held text is what text() will be.
    void hold_text(const QString& text) {
        held_ = text.left(maxLength());
        if (apply_timer_.isActive()) return;
        const qint64 frame = frame_ms();
        const qint64 since = last_applied_.isValid() ? last_applied_.elapsed() : frame;
        apply_timer_.start(static_cast<int>(std::clamp<qint64>(frame - since, 0, frame)));
    }

protected:
    // Not for a paint event: a change of text from inside painting would only
    // ask for another paint, and the timer hands the text over within a frame.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::Paint) apply_held_text();
        return QLineEdit::event(event);
    }

private:
    qint64 frame_ms() const {
        const QScreen* shown_on = screen();
        const qreal rate = shown_on ? shown_on->refreshRate() : 0;
        return rate >= 24 && rate <= 480 ? std::llround(1000 / rate) : 16;
    }

    // setText() sends events to the line edit itself (the input method's
    // queries), which come back here: the held text is taken out first.
    void apply_held_text() {
        if (!held_) return;
        const QString text = std::move(*held_);
        held_.reset();
        apply_timer_.stop();
        last_applied_.start();
        // Nothing but the text line changes when both texts stay inside the
        // frame's interior: only that is marked for repainting, and the
        // frame, whose antialiased strokes are most of a repaint's cost, is
        // not drawn again (FramedStyle). Otherwise the whole box repaints.
        if (stays_inside_frame(displayed(QLineEdit::text())) && stays_inside_frame(displayed(text), true)) {
            setAttribute(Qt::WA_UpdatesDisabled, true);
            setText(text);
            setAttribute(Qt::WA_UpdatesDisabled, false);
            update(frame_interior());
        } else {
            setText(text);
        }
    }

public:
    // Whether the paint under way lies wholly inside the frame's interior.
    bool paints_inside_frame() const { return paints_inside_frame_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        paints_inside_frame_ = frame_interior().contains(event->region().boundingRect());
        QLineEdit::paintEvent(event);
        paints_inside_frame_ = false;
    }

private:
    // Fusion draws the frame within two pixels of the box's edges (its
    // rounded corners within three): what lies further in it never touches.
    QRect frame_interior() const { return rect().adjusted(3, 3, -3, -3); }

    QString displayed(const QString& text) const { return text.isEmpty() ? placeholderText() : text; }

    // Whether `text`, the caret after it included, is drawn inside the
    // frame's interior: laid out as QLineEdit lays out a left-aligned,
    // vertically centred line that fits unscrolled (two pixels in from the
    // contents, fontMetrics().height() high). Measuring a text shapes it,
    // which costs about as much as drawing it; the answer for the text about
    // to be shown (`remember`) is kept, since that text is the old one at the
    // next change, for as long as the box's size and font stay the same.
    bool stays_inside_frame(const QString& text, bool remember = false) const {
        if (alignment() != (Qt::AlignLeft | Qt::AlignVCenter) || layoutDirection() != Qt::LeftToRight ||
            echoMode() != Normal || textMargins() != QMargins()) {
            return false;
        }
        if (measured_ && measured_->text == text && measured_->size == size() && measured_->font == font()) {
            return measured_->inside;
        }
        const bool inside = measure_inside_frame(text);
        if (remember) measured_ = Measured{text, size(), font(), inside};
        return inside;
    }

    bool measure_inside_frame(const QString& text) const {
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
        const QFontMetrics metrics = fontMetrics();
        const int top = contents.y() + (contents.height() - metrics.height() + 1) / 2;
        const int left = contents.x() + 2;
        const QRect inside = frame_interior();
        const int caret = style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this);
        return top >= inside.top() && top + metrics.height() - 1 <= inside.bottom() &&
               left >= inside.left() && (text.isEmpty() || metrics.leftBearing(text.front()) >= 0) &&
               left + metrics.horizontalAdvance(text) + caret + 1 <= inside.right();
    }

    bool paints_inside_frame_ = false;

    struct Measured {
        QString text;
        QSize size;
        QFont font;
        bool inside = false;
    };
    mutable std::optional<Measured> measured_;  // the last text shown, and whether it stays inside

    std::optional<QString> held_;
    QTimer apply_timer_;
    QElapsedTimer last_applied_;
};

// The line edit's style: the application's, but for Fusion's line-edit
// frame, which it leaves out of a paint that lies wholly inside the frame's
// interior, where drawing it would change no pixel. Other styles may draw
// further in, and always get their frame drawn.
class FramedStyle final : public QProxyStyle {
public:
    FramedStyle() : QProxyStyle(QApplication::style()->name()) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* edit = dynamic_cast<const LineEdit*>(widget);
        if (element == PE_FrameLineEdit && fusion_ && edit && edit->paints_inside_frame()) return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    const bool fusion_ = baseStyle()->name().compare(u"fusion", Qt::CaseInsensitive) == 0;
};

// The top-level widget of a Form: reports its closing, and remembers one
// that comes before anyone listens, while the form is being set up.
class FormWidget final : public QWidget {
public:
    std::function<void()> on_close;
    bool closed = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        closed = true;
        if (on_close) on_close();
    }
};

}  // namespace

// The main thread's wake-up: an eventfd, whose counter any thread adds to
// with one write, and which the main thread's event loop watches through a
// QSocketNotifier. Cheaper than a queued call (no event object, no lock in
// Qt's posted-event list, one write that wakes the loop's poll). The write
// can only fail when the counter would pass 2^64 - 2, which it cannot, as the
// main thread empties it at each wake-up.
class WakeCounter {
public:
    WakeCounter() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_ < 0) throw Error("OutOfResources", u"Out of system resources");
    }
    ~WakeCounter() { ::close(fd_); }
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;

    int fd() const { return fd_; }

    bool signal() {
        const std::uint64_t one = 1;
        for (;;) {
            if (::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
            if (errno != EINTR) return false;
        }
    }

    void reset() {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_;
};

// Here already, as the application reaches into its main form.
struct Form::Impl {
    std::unique_ptr<FormWidget> widget;
};

// --- Application ------------------------------------------------------------

namespace {

// Qt picks its platform plugin while it creates the application object, so
// the choice of display (display_choice.h) is made just before.
std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
    if (const auto platform = qt::forced_qt_platform(qt::current_display_environment())) {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*platform));
    }
    // Under X11, Qt shares a window's pixels with the X server through
    // MIT-SHM, and before it paints again where it last flushed it waits
    // for the X server to have read them: a round trip to the X server
    // (GetInputFocus, from QBackingStore::beginPaint) on every repaint of
    // Edit1, that is on every scan. Without MIT-SHM the few pixels of a
    // repaint go in the request itself and nothing is waited for. The
    // variable is read by Qt's xcb platform only; a value the user set stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    return std::make_unique<QApplication>(argc, argv);
}

// Every window's icon is the program's own (its resource images), and the
// desktop links the windows to the menu entry "quorvin.desktop" (Wayland's
// app id; on X the entry's StartupWMClass names the windows' class).
void set_desktop_identity() {
    register_icon_resources();
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/quorvin/quorvin-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvin"));
}

}  // namespace

struct Application::Impl {
    std::unique_ptr<QApplication> application;
    Text title;
    QPointer<QWidget> main_widget;
    bool main_form_closed = false;
    std::function<bool()> on_wake;
    WakeCounter wake_counter;  // after the application, and before what watches it
    std::unique_ptr<QSocketNotifier> wake_notifier;
    std::function<bool()> on_readable;
    std::unique_ptr<QSocketNotifier> watch_notifier;  // see watch()
    // Runs waiting work. When some is left, the loop comes back for it
    // through the wake counter, which it looks at in its next pass, with the
    // window system's events and timers. No wake-up is ever lost (see
    // WakeCounter), so no timer stands by for one.
    void serve() {
        if (on_wake && on_wake()) post_serve();
    }

    // Any thread. The notifier is served by whichever event loop runs on the
    // main thread, a message box's included.
    bool post_serve() { return wake_counter.signal(); }
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->application = make_application(argc, argv);
    // The loop ends with the main form, not with whichever window was last
    // visible (an error box shown before the main form, for instance).
    QApplication::setQuitOnLastWindowClosed(false);
    set_desktop_identity();
    impl_->wake_notifier = std::make_unique<QSocketNotifier>(impl_->wake_counter.fd(), QSocketNotifier::Read);
    QObject::connect(impl_->wake_notifier.get(), &QSocketNotifier::activated, [impl = impl_.get()] {
        impl->wake_counter.reset();
        impl->serve();
    });
}

Application::~Application() = default;

// Every Form is a window of its own without a parent, with its own taskbar
// entry; the QApplication has no window of its own.
void Application::set_main_form_on_taskbar(bool) {}

// Not Qt's application display name: Qt would append that to every window
// title ("Application Error — Quorvin").
void Application::set_title(const Text& title) {
    impl_->title = title;
}

const Text& Application::title() const {
    return impl_->title;
}

void Application::set_main_form(Form& form) {
    impl_->main_widget = form.impl_->widget.get();
    if (form.impl_->widget->closed) impl_->main_form_closed = true;
    // Closing the main form ends the program. exit(), not quit(): Qt's quit
    // first tries to close every other window and is dropped when one of
    // them stays, where exit() ends every running loop, an error box's too.
    form.impl_->widget->on_close = [impl = impl_.get()] {
        impl->main_form_closed = true;
        QCoreApplication::exit(0);
    };
}

void Application::run() {
    if (impl_->main_form_closed) return;
    QApplication::exec();
}

void Application::set_wake_handler(std::function<bool()> on_wake) {
    impl_->on_wake = std::move(on_wake);
}

bool Application::wake() {
    return impl_->post_serve();
}

void Application::watch(std::intptr_t descriptor, std::function<bool()> on_readable) {
    impl_->watch_notifier.reset();
    impl_->on_readable = std::move(on_readable);
    if (descriptor < 0 || !impl_->on_readable) return;
    impl_->watch_notifier =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(descriptor), QSocketNotifier::Read);
    QObject::connect(impl_->watch_notifier.get(), &QSocketNotifier::activated, [impl = impl_.get()] {
        if (impl->on_readable()) impl->post_serve();
    });
}

void Application::show_error_box(const Text& message) {
    show_message_box(to_qstring(impl_->title), message, impl_->main_widget.data());
}

void show_application_error_box(const Text& text) {
    // Qt keeps a reference to argc for the application's lifetime.
    static int argc = 1;
    static char name[] = "vuq";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> temporary;
    if (!QApplication::instance()) temporary = make_application(argc, argv);
    show_message_box(QStringLiteral("Application Error"), text, nullptr, MessageBoxOwner::none);
}

// --- Form -------------------------------------------------------------------

Form::Form(Application&, const Design& design) : impl_(std::make_unique<Impl>()) {
    impl_->widget = std::make_unique<FormWidget>();
    FormWidget& widget = *impl_->widget;
    // No maximize button: Qt then leaves the maximize function out of the
    // Motif hints, and a fixed size (minimum = maximum) removes resizing.
    widget.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    widget.setWindowTitle(to_qstring(design.caption));
    widget.setFixedSize(design.client_width, design.client_height);
    widget.setFont(to_qfont(design.font));
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

Form::~Form() = default;

Rect Form::outer_rect() const {
    FormWidget& widget = *impl_->widget;
    const FrameExtents frame = frame_extents(widget.winId());  // winId() creates the native window
    const QRect client = widget.geometry();
    return {client.left() - frame.left, client.top() - frame.top, client.width() + frame.left + frame.right,
            client.height() + frame.top + frame.bottom};
}

// Qt's move() would take the position as the frame's only once it knows the
// frame, which under X11 is after the window is mapped; before that it places
// the client area there. So the client area is placed, inside the frame the
// window manager reports (the window then has static gravity in its hints).
void Form::move_to(int left, int top) {
    FormWidget& widget = *impl_->widget;
    const FrameExtents frame = frame_extents(widget.winId());
    widget.setGeometry(left + frame.left, top + frame.top, widget.width(), widget.height());
}

// There is no start-up show command to honour on this desktop.
void Form::show_as_started() {
    impl_->widget->show();
}

void Form::close() {
    impl_->widget->close();
}

bool Form::closed() const {
    return impl_->widget->closed;
}

// --- EditBox ----------------------------------------------------------------

struct EditBox::Impl {
    QPointer<LineEdit> edit;
};

namespace {

// WCAG's relative luminance of a colour, and the contrast ratio of two.
double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& first, const QColor& second) {
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The hint's grey: the text colour mixed with the box's background as far
// as it still stands out at 4.5:1 (WCAG's minimum for text), so that the
// address reads as a hint and is still read; Fusion's own, the text at half
// opacity, gives about 4:1 on white.
QColor hint_colour(const QColor& text, const QColor& base) {
    for (int percent = 60; percent > 0; percent -= 5) {
        const double t = percent / 100.0;
        const QColor mixed = QColor::fromRgbF(static_cast<float>(text.redF() * (1 - t) + base.redF() * t),
                                              static_cast<float>(text.greenF() * (1 - t) + base.greenF() * t),
                                              static_cast<float>(text.blueF() * (1 - t) + base.blueF() * t));
        if (contrast(mixed, base) >= 4.5) return mixed;
    }
    return text;
}

}  // namespace

EditBox::EditBox(Form& owner, const Rect& bounds) : impl_(std::make_unique<Impl>()) {
    impl_->edit = new LineEdit(owner.impl_->widget.get());  // owned by the form's widget
    impl_->edit->setGeometry(to_qrect(bounds));
    auto* style = new FramedStyle;  // owned by the line edit
    style->setParent(impl_->edit);
    impl_->edit->setStyle(style);
    QPalette palette = impl_->edit->palette();
    palette.setColor(QPalette::PlaceholderText,
                     hint_colour(palette.color(QPalette::Text), palette.color(QPalette::Base)));
    impl_->edit->setPalette(palette);
}

EditBox::~EditBox() {
    delete impl_->edit.data();
}

Text EditBox::text() const {
    return to_text(impl_->edit->current_text());
}

void EditBox::set_text(const Text& text) {
    impl_->edit->hold_text(to_qstring(text));
}

// Qt's placeholder text: drawn in the palette's placeholder colour while the
// text is empty, focused or not, and never part of text().
void EditBox::set_hint(const Text& hint) {
    impl_->edit->setPlaceholderText(to_qstring(hint));
}

// --- CheckBox ---------------------------------------------------------------

struct CheckBox::Impl {
    QPointer<QCheckBox> box;
    std::function<void()> on_click;
};

CheckBox::CheckBox(Form& owner, const Rect& bounds, const Text& caption) : impl_(std::make_unique<Impl>()) {
    QString text = to_qstring(caption);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));         // no accelerator
    impl_->box = new QCheckBox(text, owner.impl_->widget.get());  // owned by the form's widget
    // The design sizes the box for Tahoma. Where the system substitutes a
    // wider face, the box grows to the right until its caption shows whole,
    // at most as far as the form's right margin (the left margin mirrored).
    Rect fitted = bounds;
    const int room = owner.impl_->widget->width() - 2 * bounds.left;
    fitted.width = std::max(bounds.width, std::min(impl_->box->sizeHint().width(), room));
    impl_->box->setGeometry(to_qrect(fitted));
    // toggled() fires on every real change of state: mouse, space bar and
    // setChecked(), and not when the state stays as it is.
    QObject::connect(impl_->box.data(), &QCheckBox::toggled, [impl = impl_.get()] {
        if (impl->on_click) impl->on_click();
    });
}

CheckBox::~CheckBox() {
    delete impl_->box.data();
}

bool CheckBox::checked() const {
    return impl_->box->isChecked();
}

void CheckBox::set_checked(bool value) {
    impl_->box->setChecked(value);
}

void CheckBox::set_click_handler(std::function<void()> on_click) {
    impl_->on_click = std::move(on_click);
}

// --- Clipboard and screen ---------------------------------------------------

// Every scan takes the clipboard anew, also for a code it already holds: the
// newest copy is always this program's, and clipboard watchers see each one.
// QClipboard reports no failure to take the clipboard; there is nothing to
// raise here.
void clipboard::set_text(const Text& text) {
    QGuiApplication::clipboard()->setText(to_qstring(text), QClipboard::Clipboard);
}

Rect screen::work_area() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return {area.left(), area.top(), area.width(), area.height()};
}

int screen::pixels_per_inch() {
    return static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
}

int screen::text_height(const FontSpec& font, const Text& text) {
    return QFontMetrics(to_qfont(font)).size(Qt::TextSingleLine, to_qstring(text)).height();
}

int screen::text_width(const FontSpec& font, const Text& text) {
    return QFontMetrics(to_qfont(font)).horizontalAdvance(to_qstring(text));
}

}  // namespace quorvin::platform
