/* Makes an M8 texture of an image file and lists its levels:
     example IMAGE OUTPUT.m8 */
#include <m8.h>
#include <stdio.h>

int main(int argc, char **argv) {
  m8_texture *texture;
  m8_status status;
  unsigned level, width, height;

  if (argc != 3) {
    fprintf(stderr, "usage: %s IMAGE OUTPUT.m8\n", argv[0]);
    return 2;
  }
  status = m8_import_file(argv[1], NULL, &texture);
  if (status != M8_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], m8_status_text(status));
    return 1;
  }
  status = m8_write_file(texture, argv[2]);
  m8_texture_free(texture);
  if (status != M8_OK) {
    fprintf(stderr, "%s: %s\n", argv[2], m8_status_text(status));
    return 1;
  }

  /* Read back, as any tool would read a texture. */
  status = m8_read_file(argv[2], &texture);
  if (status != M8_OK) {
    fprintf(stderr, "%s: %s\n", argv[2], m8_status_text(status));
    return 1;
  }
  printf("%s: texture \"%s\", libm8 %s\n", argv[2], m8_texture_name(texture), m8_version());
  for (level = 0; level < m8_level_count(texture); ++level) {
    if (m8_level_pixels(texture, level, &width, &height))
      printf("  level %u: %u x %u\n", level, width, height);
  }
  m8_texture_free(texture);
  return 0;
}
