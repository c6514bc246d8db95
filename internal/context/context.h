#pragma once

#include <boost/asio/io_context.hpp>

namespace tracker {

// The process-wide background context: the io_context of the listener and of
// the process's own work. It is never cancelled and has no deadline; database
// work started under it runs to its end even when the client that asked for it
// has gone (it runs on the caller's thread, detached from its cancellation).
struct Context {
  boost::asio::io_context* io = nullptr;

  boost::asio::io_context::executor_type executor() const { return io->get_executor(); }
};

}  // namespace tracker
