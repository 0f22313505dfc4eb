# The fuzz targets and the libraries each one calls into. Shared by the
# libFuzzer build (fuzz/CMakeLists.txt) and the replay build that the normal
# test suite runs (tests/hostile/CMakeLists.txt).
set(TEXTURE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TEXTURE_FUZZ_TARGETS pcx_decode pcx_job m8_to_tga wal_to_m8 mip_reduce png_decode m8_preview png_job tga_decode bmp_decode jpeg_decode image_job record_decode libm8_read libm8_import)
set(TEXTURE_FUZZ_LIBS_pcx_decode pcxconv)
set(TEXTURE_FUZZ_LIBS_pcx_job pcxconv)
set(TEXTURE_FUZZ_LIBS_m8_to_tga m8export_lib)
set(TEXTURE_FUZZ_LIBS_wal_to_m8 walimport_lib)
set(TEXTURE_FUZZ_LIBS_mip_reduce pcxconv)
set(TEXTURE_FUZZ_LIBS_png_decode png spng::spng deflate::deflate)
set(TEXTURE_FUZZ_LIBS_m8_preview m8preview_lib png)
set(TEXTURE_FUZZ_LIBS_png_job importer png pcxconv)
set(TEXTURE_FUZZ_LIBS_tga_decode tga threads)
set(TEXTURE_FUZZ_LIBS_bmp_decode bmp threads)
set(TEXTURE_FUZZ_LIBS_jpeg_decode jpeg jpeg::jpeg)
set(TEXTURE_FUZZ_LIBS_image_job importer colours)
set(TEXTURE_FUZZ_LIBS_record_decode import_records)
# libm8 through its C interface (the shared library); the import target
# also runs the engine's own job to compare with.
set(TEXTURE_FUZZ_LIBS_libm8_read m8)
set(TEXTURE_FUZZ_LIBS_libm8_import m8 importer)

# add_texture_fuzz_program(<executable> <target> [sources...]): the target's
# code with the shared support and any further sources (a main()).
function(add_texture_fuzz_program executable target)
  add_executable(${executable} ${TEXTURE_FUZZ_DIR}/${target}.cpp ${TEXTURE_FUZZ_DIR}/common.cpp ${ARGN})
  target_link_libraries(${executable} PRIVATE ${TEXTURE_FUZZ_LIBS_${target}} formats files test_reporter)
endfunction()
