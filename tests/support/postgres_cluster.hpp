#pragma once
// PostgreSQL for the tests: the cluster CTest starts for the whole run (its
// state file named by QUIB_TEST_POSTGRES), and private clusters for tests
// that stop and start their server.

#include <filesystem>
#include <string>

namespace quibtest {

// The URI of a new, empty database on the run's cluster; throws when there
// is no cluster (the tests were not started through ctest).
std::string freshPostgresDatabase();

// A cluster of the test's own, removed at the end.
class postgresCluster {
  public:
    postgresCluster(); // started
    ~postgresCluster();
    postgresCluster(const postgresCluster&) = delete;
    postgresCluster& operator=(const postgresCluster&) = delete;

    std::string createDatabase(const std::string& name); // its URI
    void pause();                                        // stops the server, keeps the data
    void resume();                                       // starts it again

  private:
    std::filesystem::path state_;
};

} // namespace quibtest
