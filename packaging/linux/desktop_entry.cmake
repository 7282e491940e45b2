# Run by `cmake --install`: writes the desktop entry, with the installed
# program's absolute path as its Exec line, since vuq runs from the folder
# it was installed to (vuq.ini is written beside it).
#
# The Exec value is quoted as freedesktop.org's desktop entry format asks: inside
# double quotes, '"', '`', '$' and '\' get a backslash, '%' is doubled (it
# starts a field code), and then, as for every string value, each '\' is
# written as "\\".
set(program "${CMAKE_INSTALL_PREFIX}/vuq")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" VUQ_DESKTOP_EXEC "\"${quoted}\"")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/quorvin.desktop")
message(STATUS "Installing: ${target}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/quorvin.desktop.in" "${target}" @ONLY)
