#pragma once
// The throwaway PostgreSQL and MariaDB servers that tests/fixtures/dbctl.sh
// starts: how to reach them over JDBC, and their command-line clients for
// setting up data and reading back what the database itself returns.

#include <string>

namespace okt::duvovezar::rud::jdbc::test_support {

struct Database {
    std::string url;
    std::string login;
    std::string password;
};

Database postgres_database();
Database mariadb_database();

// Runs SQL through the database's own client; returns its output, or throws
// std::runtime_error with that output when the client fails.
std::string run_psql(const std::string& sql);
std::string run_mariadb(const std::string& sql);

}  // namespace okt::duvovezar::rud::jdbc::test_support
