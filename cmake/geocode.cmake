# The reverse geocoder's place table goes beside the executables: <build>/geodata/CN.txt.
# The committed table is geodata/CN.txt (tools/make-geodata rebuilds it).
set(ORVANTA_GEODATA_TABLE "")
if(EXISTS ${PROJECT_SOURCE_DIR}/geodata/CN.txt)
  set(ORVANTA_GEODATA_TABLE ${PROJECT_SOURCE_DIR}/geodata/CN.txt)
endif()

if(ORVANTA_GEODATA_TABLE)
  set(_geodata_out ${PROJECT_BINARY_DIR}/geodata/CN.txt)
  set(_geodata_notice ${PROJECT_BINARY_DIR}/geodata/ATTRIBUTION.md)
  add_custom_command(
    OUTPUT ${_geodata_out} ${_geodata_notice}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORVANTA_GEODATA_TABLE} ${_geodata_out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/geodata/ATTRIBUTION.md ${_geodata_notice}
    DEPENDS ${ORVANTA_GEODATA_TABLE} ${PROJECT_SOURCE_DIR}/geodata/ATTRIBUTION.md
    COMMENT "Copying the place table beside the executables")
  add_custom_target(orvanta_geodata ALL DEPENDS ${_geodata_out} ${_geodata_notice})
else()
  message(WARNING "geodata/CN.txt is missing (it is committed; tools/make-geodata rebuilds it): "
                  "the program will run without the geocoder and the shipped-table test fails")
endif()
