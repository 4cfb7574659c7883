# Debian's JUCE, with the framework faults we mend carried as patches in the open
# (third_party/juce-patches, applied in name order). The packaged modules are copied
# into the build tree, patched there, and found through a copy of the package's own
# config that points at the copy; everything else of the package is used as installed.

find_path(ZYV_JUCE_PACKAGE_DIR JUCEConfig.cmake
    PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake" /usr/lib/cmake
    PATH_SUFFIXES JUCE-7.0.5
    NO_DEFAULT_PATH REQUIRED)

file(READ "${ZYV_JUCE_PACKAGE_DIR}/JUCEConfig.cmake" zyv_juce_config)
if(NOT zyv_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "JUCE's package config names no modules folder")
endif()
set(zyv_juce_system_modules "${CMAKE_MATCH_1}")

file(GLOB zyv_juce_patches "${CMAKE_CURRENT_SOURCE_DIR}/third_party/juce-patches/*.patch")
list(SORT zyv_juce_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/third_party/juce-patches" ${zyv_juce_patches})

set(zyv_juce_root "${CMAKE_BINARY_DIR}/juce-patched")
set(zyv_juce_modules "${zyv_juce_root}/modules")

# The copy is remade whenever the package or a patch changes.
set(zyv_juce_stamp "${zyv_juce_system_modules}\n${zyv_juce_config}")
foreach(p IN LISTS zyv_juce_patches)
    file(SHA256 "${p}" h)
    string(APPEND zyv_juce_stamp "\n${p} ${h}")
endforeach()
string(SHA256 zyv_juce_stamp "${zyv_juce_stamp}")

set(zyv_juce_old_stamp "")
if(EXISTS "${zyv_juce_root}/stamp")
    file(READ "${zyv_juce_root}/stamp" zyv_juce_old_stamp)
endif()

if(NOT zyv_juce_old_stamp STREQUAL zyv_juce_stamp)
    find_program(ZYV_PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE "${zyv_juce_root}")
    file(MAKE_DIRECTORY "${zyv_juce_root}")
    file(COPY "${zyv_juce_system_modules}/" DESTINATION "${zyv_juce_modules}")
    foreach(p IN LISTS zyv_juce_patches)
        execute_process(
            COMMAND "${ZYV_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch -i "${p}"
            WORKING_DIRECTORY "${zyv_juce_modules}"
            RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT rc EQUAL 0)
            file(REMOVE_RECURSE "${zyv_juce_root}")
            message(FATAL_ERROR "JUCE patch ${p} does not apply:\n${out}")
        endif()
        message(STATUS "JUCE patched: ${p}")
    endforeach()

    string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${ZYV_JUCE_PACKAGE_DIR}" zyv_juce_config "${zyv_juce_config}")
    string(REPLACE "${zyv_juce_system_modules}" "${zyv_juce_modules}" zyv_juce_config "${zyv_juce_config}")
    file(WRITE "${zyv_juce_root}/cmake/JUCEConfig.cmake" "${zyv_juce_config}")
    file(COPY "${ZYV_JUCE_PACKAGE_DIR}/JUCEConfigVersion.cmake" DESTINATION "${zyv_juce_root}/cmake")
    file(WRITE "${zyv_juce_root}/stamp" "${zyv_juce_stamp}")
endif()

# A cache made before the copy existed would still name the package's own config.
set(JUCE_DIR "${zyv_juce_root}/cmake" CACHE PATH "JUCE config, patched copy" FORCE)
find_package(JUCE CONFIG REQUIRED PATHS "${zyv_juce_root}/cmake" NO_DEFAULT_PATH)
