# cmake -DHEADER=<module header> -DFOLDERS=<file with one folder a line> -P
# Copies the self-heal module header into <folder>/overlay_toolchain/include
# for every folder listed (see HealToolchain.cmake).
file(STRINGS ${FOLDERS} folders)
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(MAKE_DIRECTORY ${folder}/overlay_toolchain/include)
  file(COPY_FILE ${HEADER} ${folder}/overlay_toolchain/include/overlay_runtime_arm.h
       ONLY_IF_DIFFERENT)
endforeach()
