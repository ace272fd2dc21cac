/*
 * Serves canned HTTP replies on a loopback port from one background thread. The constructor opens
 * a listening socket and a pipe, then starts serve(), which waits on both and hands each accepted
 * connection to answer(). A byte that release() writes to the pipe ends a stalled reply, and the
 * destructor uses the same byte to wake the thread. The received heads are shared with the test's
 * thread under the lock.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace mbtest
{
namespace
{
const char* reason (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// send() may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL makes a
// write to a client that has hung up an error instead of a SIGPIPE, which would end the test
// process.
void sendAll (int socket, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send (socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t> (n);
    }
}
} // namespace

LoopbackServer::LoopbackServer (Handler h) : handler (std::move (h))
{
    listener = ::socket (AF_INET, SOCK_STREAM, 0);
    if (listener < 0 || ::pipe (wake) != 0)
        throw std::runtime_error ("no socket");
    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below reads it back for base().
    address.sin_port = 0;
    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 8) != 0)
        throw std::runtime_error ("no loopback port");
    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // Set before the wake-up byte, so the woken thread sees it. The descriptors are closed after
    // the join, because the thread polls them.
    stopping = true;
    release();
    thread.join();
    ::close (listener);
    ::close (wake[0]);
    ::close (wake[1]);
}

std::string LoopbackServer::base() const { return "http://127.0.0.1:" + std::to_string (port); }

std::vector<std::string> LoopbackServer::heads() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return received;
}

void LoopbackServer::release()
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write (wake[1], &byte, 1);
}

void LoopbackServer::serve()
{
    while (! stopping)
    {
        pollfd watched[2] = { { listener, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        if (::poll (watched, 2, 100) <= 0)
            continue;
        if (watched[1].revents != 0)
        {
            char drained;
            [[maybe_unused]] const auto n = ::read (wake[0], &drained, 1);
            continue;
        }
        const int client = ::accept (listener, nullptr, nullptr);
        if (client >= 0)
        {
            answer (client);
            ::close (client);
        }
    }
}

void LoopbackServer::answer (int client)
{
    std::string head;
    char piece[1024];
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        pollfd watched { client, POLLIN, 0 };
        if (::poll (&watched, 1, 2000) <= 0)
            return;
        const auto n = ::recv (client, piece, sizeof (piece), 0);
        if (n <= 0)
            return;
        head.append (piece, static_cast<std::size_t> (n));
    }
    {
        // Recorded before the handler runs, so a client that has its reply finds its head in
        // heads().
        const std::lock_guard<std::mutex> sl (lock);
        received.push_back (head);
    }

    const auto reply = handler (head);
    std::string out = "HTTP/1.1 " + std::to_string (reply.status) + " " + reason (reply.status) + "\r\n"
                    + "Content-Type: application/json\r\nContent-Length: " + std::to_string (reply.body.size())
                    + "\r\nConnection: close\r\n\r\n";
    // With a body of 10 bytes and sendBytes 4, the header announces 10 and 4 are sent.
    out += reply.body.substr (0, reply.sendBytes);
    sendAll (client, out);

    if (reply.stall)
    {
        // The byte is watched for but not read here; serve() drains it on its next round.
        pollfd watched { wake[0], POLLIN, 0 };
        while (! stopping && ::poll (&watched, 1, 100) == 0)
        {
        }
    }
}
} // namespace mbtest
