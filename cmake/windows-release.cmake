# Packs the Windows release archive: cmake -DSTRIP=<strip> -DEXE=<program> -DZIP=<archive> -P
# The stripped program sits at the archive's top under the name self-update looks for; the
# archive's SHA-256, in lower-case hexadecimal as the release manifest wants it, goes beside it.
cmake_minimum_required(VERSION 3.25)
get_filename_component(out_dir ${ZIP} DIRECTORY)
set(stage ${out_dir}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
execute_process(COMMAND ${STRIP} -o ${stage}/wadwick-gui.exe ${EXE} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ZIP}.tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.tmp --format=zip wadwick-gui.exe
                WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${ZIP}.tmp ${ZIP})
file(SHA256 ${ZIP} digest)
file(WRITE ${ZIP}.sha256 "${digest}\n")
file(REMOVE_RECURSE ${stage})
