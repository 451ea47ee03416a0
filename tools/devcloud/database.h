#pragma once
// A small SQLite wrapper: one connection guarded by one mutex. The service is a
// development tool, so serialising every request's database work is plenty fast and
// keeps each request's reads and writes consistent without further care.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrel/util/error_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace devcloud {

class DatabaseError : public kestrel::KestrelError {
 public:
  using KestrelError::KestrelError;
  const char* kind() const noexcept override { return "DatabaseError"; }
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, long long value);
  Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // Advances to the next row; false when there is none left.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  // Makes the statement ready to run again (bindings are kept until bound anew).
  void reset();

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  long long integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // ":memory:" gives a private in-memory database. Throws DatabaseError.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `work` with the connection held exclusively.
  template <class Work>
  auto locked(Work&& work) {
    std::lock_guard<std::mutex> lock(mu_);
    return work(*this);
  }

  // The calls below expect the caller to hold the connection through locked().
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  void exec(const std::string& sql);
  long long last_insert_id() const;
  int changes() const;

  // Runs `work` inside one transaction: committed when it returns, rolled back when it
  // throws (the exception then continues).
  template <class Work>
  auto transaction(Work&& work) {
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        exec("COMMIT");
      } else {
        auto result = work();
        exec("COMMIT");
        return result;
      }
    } catch (...) {
      rollback_quietly();
      throw;
    }
  }

 private:
  void rollback_quietly() noexcept;

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace devcloud
