/*
 * Keeps one running copy per data folder. claim_data_dir takes a non-blocking exclusive flock on
 * the folder. The holder then calls listen_for_later_starts to serve an abstract Unix socket named
 * from the folder's path, and a later start calls ask_running_copy_to_show to connect there. The
 * exchange is fixed: the client writes "show\n", the server runs the show callback and answers
 * "shown\n", and only that full answer counts as success. Both sides derive the name through
 * socket_address, so they meet only when given the same folder.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "base/identity.hpp"
#include "base/os_error.hpp"

namespace plumora::gtk {

namespace {

// Lengths used below leave out the terminating NUL: the request is 5 bytes and the answer 6.
constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

// An abstract socket: no file to leave behind, gone with the process. Named
// by the folder's own path, so that two data folders never meet.
GSocketAddress* socket_address(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // Resolves symlinks and ".." in the existing part, so "data/../data" and "data" lead to one
    // socket; on error the path is used as given.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec) canonical = data_dir;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1);
    // The digest is 64 hex characters however long the folder's path is.
    const std::string name = std::string(APP_ID) + "/" + digest;
    g_free(digest);
    return g_unix_socket_address_new_with_type(name.data(), static_cast<gint>(name.size()),
                                               G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Takes ownership of `error` and frees it; a null error gives "unknown error".
std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Allocated once per listener and never freed, as it has to outlive every connection the service
// hands over.
struct Listener {
    std::function<void()> show;
};

// On the service's own thread, so that a connection that never writes holds
// up nothing but itself (and only for the socket's timeout).
gboolean on_incoming(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                     gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    // Both the read and the write on this connection give up after five seconds, which frees the
    // service thread from a silent peer.
    g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // Exactly five bytes are expected. A short read, a read error or any other bytes close the
    // connection with no answer and no show.
    char request[sizeof kShowRequest - 1] = {};
    gsize got = 0;
    // The asker writes its short request at once; a stranger gets nothing.
    if (g_input_stream_read_all(in, request, sizeof request, &got, nullptr, nullptr) &&
        got == sizeof request &&
        std::string_view(request, got) == std::string_view(kShowRequest, sizeof request)) {
        listener->show();
        g_output_stream_write_all(out, kShownAnswer, sizeof kShownAnswer - 1, nullptr, nullptr,
                                  nullptr);
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    // TRUE marks the connection as handled, so no other "run" handler takes it.
    return TRUE;
}

}  // namespace

Result<bool> claim_data_dir(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    // A folder that cannot be created or opened is a failure. Only a lock held elsewhere
    // (EWOULDBLOCK) returns false.
    if (ec) return Result<bool>::failure(os_error_message(ec.value()));
    // Held on the folder itself, through a descriptor that stays open (and
    // is not inherited) for the life of the process.
    const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result<bool>::failure(os_error_message(errno));
    // On success the descriptor stays open, because closing it would release the flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return Result<bool>::failure(os_error_message(error));
}

Status listen_for_later_starts(const std::filesystem::path& data_dir, std::function<void()> show) {
    // At most two connections are served at once, each on a thread of the service.
    GSocketService* service = g_threaded_socket_service_new(2);
    GSocketAddress* address = socket_address(data_dir);
    GError* error = nullptr;
    const gboolean added =
        g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    // Binding fails when the address cannot be taken, for example when another listener on this
    // folder already has it; GLib's message becomes the failure.
    if (!added) {
        g_object_unref(service);
        return Failure{error_text(error)};
    }
    // Lives as long as the process, as the listener does.
    auto* listener = new Listener{std::move(show)};
    g_signal_connect(service, "run", G_CALLBACK(on_incoming), listener);
    g_socket_service_start(service);
    return Status();
}

Status ask_running_copy_to_show(const std::filesystem::path& data_dir) {
    std::string last_error;
    // Retries every 200 ms for ten seconds while the holder may not be listening yet. Each connect
    // may itself wait five seconds, so the last try can end after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        GSocketClient* client = g_socket_client_new();
        g_socket_client_set_timeout(client, 5);
        GSocketAddress* address = socket_address(data_dir);
        GError* error = nullptr;
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
        g_object_unref(address);
        g_object_unref(client);
        // Once connected there is no retry: the full six-byte answer is success, and anything else
        // fails with GLib's error or "it closed the connection".
        if (connection) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            char answer[sizeof kShownAnswer - 1] = {};
            gsize got = 0;
            const bool sent = g_output_stream_write_all(out, kShowRequest, sizeof kShowRequest - 1,
                                                        nullptr, nullptr, &error);
            const bool read =
                sent && g_input_stream_read_all(in, answer, sizeof answer, &got, nullptr, &error);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
            if (read && got == sizeof answer) return Status();
            return Failure{"The running copy did not answer: " +
                           (error ? error_text(error) : std::string("it closed the connection"))};
        }
        // Only the latest connect error is kept for the final message.
        last_error = error_text(error);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return Failure{"The running copy could not be reached: " + last_error};
}

}  // namespace plumora::gtk
