# Real PMD songs (TH02's th02_*.M, others', and VGM logs of TH02's in vgm/)
# are never part of the project. The tests and benchmarks that play them read
# them from one folder, by default ../shared/pmd-songs beside the source
# tree, and skip themselves when it is not there; the configure says which.
cmake_path(ABSOLUTE_PATH PROJECT_SOURCE_DIR NORMALIZE OUTPUT_VARIABLE th02_source)
cmake_path(GET th02_source PARENT_PATH th02_beside)
set(TH02_PMD_SONGS "${th02_beside}/shared/pmd-songs" CACHE PATH
    "Folder of real PMD songs (th02_*.M) and their VGM logs (vgm/) for the tests and benchmarks")

file(GLOB th02_songs_found "${TH02_PMD_SONGS}/th02_*.M")
file(GLOB th02_logs_found "${TH02_PMD_SONGS}/vgm/th02_*.vgm")
list(LENGTH th02_songs_found th02_songs_count)
list(LENGTH th02_logs_found th02_logs_count)
if(th02_songs_count GREATER 0 OR th02_logs_count GREATER 0)
  message(STATUS "PMD songs: ${th02_songs_count} TH02 songs and ${th02_logs_count} VGM logs in "
                 "${TH02_PMD_SONGS} (-DTH02_PMD_SONGS=<folder> to take others)")
else()
  message(STATUS "PMD songs: none in ${TH02_PMD_SONGS}; the tests of real songs will skip "
                 "(-DTH02_PMD_SONGS=<folder> to point them at a folder of th02_*.M and vgm/)")
endif()
unset(th02_source)
unset(th02_beside)
unset(th02_songs_found)
unset(th02_logs_found)
unset(th02_songs_count)
unset(th02_logs_count)

# th02_pmd_songs(<target>)
# Compiles the folder into the target as the string TH02_PMD_SONGS.
function(th02_pmd_songs target)
  target_compile_definitions(${target} PRIVATE "TH02_PMD_SONGS=\"${TH02_PMD_SONGS}\"")
endfunction()
