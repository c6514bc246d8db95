#pragma once

#include <boost/asio/io_context.hpp>

namespace tracker {

// The process-wide background context: the io_context that every connection,
// handler and database operation runs on. It is never cancelled and has no
// deadline; database work started on it runs to its end even when the client
// that asked for it has gone.
struct Context {
  boost::asio::io_context* io = nullptr;

  boost::asio::io_context::executor_type executor() const { return io->get_executor(); }
};

}  // namespace tracker
