# Run by CPack once the package's files are staged, before it packs them:
# compresses each of CPACK_TUGLINE_COMPRESSED_FILES (paths below the
# package's prefix) in place with `gzip -9n`, the maximum compression without
# a name or a time stamp that Debian's policy asks for, so that the same
# sources give the same package.
foreach(relative_path IN LISTS CPACK_TUGLINE_COMPRESSED_FILES)
  set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${relative_path}")
  execute_process(COMMAND gzip -9nf "${staged}" RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip -9n failed on ${staged}: ${gzip_result}")
  endif()
endforeach()
