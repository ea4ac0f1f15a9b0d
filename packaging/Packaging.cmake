# Installation layout and the Debian package (cpack -G DEB in the build
# directory gives jdbc-bridge_<version>_<arch>.deb).
#
# Layout (prefix /usr):
#   /usr/bin/jdbc-bridge, /usr/bin/jdbc-bridge-client
#   /usr/share/tessivar/duvovezar/zir/izad/jars/JDBCBridgeConnector.jar  (installed by java/)
#   /usr/share/tessivar/duvovezar/zir/izad/jars/<kind>/                  driver directories
#   /etc/tessivar/duvovezar/zir/izad.conf                                 example configuration (conffile)
#   /usr/lib/systemd/system/jdbc-bridge@.service                          one bridge per kind
#   /usr/lib/python3/dist-packages/jdbc_bridge/                           the Python client (clients/python)

set(JDBC_BRIDGE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(JDBC_BRIDGE_JARS_DIR share/tessivar/duvovezar/zir/izad/jars)

# The server reaches libjvm through its RPATH: the installed binary points at
# the real directory, the one of the JRE package it depends on
# (openjdk-17-jre-headless), not at default-jre-headless's link.
set_target_properties(jdbc-bridge PROPERTIES INSTALL_RPATH "${IZAD_JVM_INSTALL_LIBDIR}")

install(TARGETS jdbc-bridge jdbc-bridge-client RUNTIME DESTINATION bin)

# One driver directory per kind of database, empty where Debian has no driver.
foreach(kind IN ITEMS clickhouse hive mysql oracle postgresql sqlserver teradata)
  install(DIRECTORY DESTINATION ${JDBC_BRIDGE_JARS_DIR}/${kind})
endforeach()

# Debian's drivers are linked, not copied, so that their security updates
# reach the bridge.
set(_jdbc_bridge_links ${CMAKE_BINARY_DIR}/packaging/driver-links)
file(MAKE_DIRECTORY ${_jdbc_bridge_links}/postgresql ${_jdbc_bridge_links}/mysql)
file(CREATE_LINK /usr/share/java/postgresql.jar ${_jdbc_bridge_links}/postgresql/postgresql.jar SYMBOLIC)
file(CREATE_LINK /usr/share/java/mariadb-java-client.jar ${_jdbc_bridge_links}/mysql/mariadb-java-client.jar SYMBOLIC)
install(FILES ${_jdbc_bridge_links}/postgresql/postgresql.jar DESTINATION ${JDBC_BRIDGE_JARS_DIR}/postgresql)
install(FILES ${_jdbc_bridge_links}/mysql/mariadb-java-client.jar DESTINATION ${JDBC_BRIDGE_JARS_DIR}/mysql)

# A configuration for running the bridge from the build tree:
#   <build>/src/Tools/ZIR/IZAD/jdbc-bridge ... --config <build>/jdbc-bridge.conf
# Paths are written in double quotes, so that a build directory with blanks works.
function(_jdbc_bridge_conf_path variable path)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  set(${variable} "\"${path}\"" PARENT_SCOPE)
endfunction()
_jdbc_bridge_conf_path(JDBC_BRIDGE_BUILD_TREE_CONNECTOR_JAR "${IZAD_CONNECTOR_JAR}")
_jdbc_bridge_conf_path(JDBC_BRIDGE_BUILD_TREE_POSTGRESQL_DRIVERS "${_jdbc_bridge_links}/postgresql/")
_jdbc_bridge_conf_path(JDBC_BRIDGE_BUILD_TREE_MYSQL_DRIVERS "${_jdbc_bridge_links}/mysql/")
configure_file(${JDBC_BRIDGE_PACKAGING_DIR}/build-tree.conf.in ${CMAKE_BINARY_DIR}/jdbc-bridge.conf @ONLY)

install(FILES ${JDBC_BRIDGE_PACKAGING_DIR}/izad.conf DESTINATION /etc/tessivar/duvovezar/zir)
install(FILES ${JDBC_BRIDGE_PACKAGING_DIR}/jdbc-bridge@.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jdbc-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gRPC service on a unix socket that runs SQL through JDBC drivers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "jdbc-bridge embeds a Java virtual machine and reaches one kind of relational\n"
    "database through its vendor's JDBC driver. Local clients talk to it over\n"
    "gRPC on a unix socket; query results arrive as protobuf block files.\n"
    "jdbc-bridge-client is its command-line client.")
set(CPACK_PACKAGE_CONTACT "Tessivar Duvovezar packaging <packaging@tessivar.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime libraries the two binaries link directly (checked against the
# built binaries by the package test), the JRE whose libjvm the server
# loads, Debian's JDBC drivers the driver directories link to, and adduser
# for the service user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libgrpc++1.51, libgrpc29, libprotobuf32, libabsl20220623, \
libboost-program-options1.74.0, libboost-locale1.74.0, libspdlog1.10, libfmt9, \
openjdk-17-jre-headless, libpostgresql-jdbc-java, libmariadb-java, adduser")
# The Python client needs Debian's gRPC and protobuf modules; the server does
# not, so they are recommended rather than required. pandas only serves
# jdbc_bridge.read_dataframe.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-grpcio, python3-protobuf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${JDBC_BRIDGE_PACKAGING_DIR}/debian/conffiles
    ${JDBC_BRIDGE_PACKAGING_DIR}/debian/postinst
    ${JDBC_BRIDGE_PACKAGING_DIR}/debian/prerm
    ${JDBC_BRIDGE_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

if(JDBC_BRIDGE_BUILD_TESTS)
  # Runs the README's package commands (cpack, dpkg -i, systemctl start) and
  # one query through the installed service. Needs root; skipped otherwise.
  # It waits while a package test of another build tree runs (machine-wide
  # lock), hence the long time-out.
  add_test(NAME package.install_and_query
    COMMAND ${JDBC_BRIDGE_PACKAGING_DIR}/tests/package_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(package.install_and_query PROPERTIES
    LABELS package
    FIXTURES_REQUIRED postgres
    SKIP_RETURN_CODE 77
    TIMEOUT 1200
    RUN_SERIAL TRUE)
endif()
