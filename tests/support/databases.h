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

// The servers' ports, picked by dbctl.sh at their start; throws when the
// server of this run's state directory (JDBC_BRIDGE_TEST_DB_DIR) never started.
int postgres_port();
int mariadb_port();

Database postgres_database();
Database mariadb_database();

// Runs SQL through the database's own client, without a shell, the SQL on its
// standard input; returns its output, or throws std::runtime_error with the
// client's messages when it fails.
std::string run_psql(const std::string& sql);
std::string run_mariadb(const std::string& sql);

}  // namespace okt::duvovezar::rud::jdbc::test_support
