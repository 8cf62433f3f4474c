/* gmime_utf8_encode: build a single text/plain; charset=utf-8 message with GMime 3
 * from a UTF-8 text file and write it (CRLF) to a file.
 *
 *   gmime_utf8_encode best|b64|qp TEXTFILE [OUT]
 *
 * best  GMime chooses the transfer encoding the way it does for text:
 *       g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT)
 *       (a scan of the content; base64 when 8-bit bytes are >= 17 %, else QP)
 * b64 / qp  that encoding, to compare like with like with another encoder's choice.
 * OUT defaults to /dev/null (a GMime null stream). The file is read into memory first,
 * so the timed work is read + build + choose + encode + serialize.
 * Prints: RESULT in_bytes=N out_bytes=N secs=S cte=NAME
 */
#include <gmime/gmime.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static GByteArray *slurp(const char *path) {
	int fd = open(path, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0) { perror(path); exit(1); }
	GByteArray *arr = g_byte_array_sized_new(st.st_size);
	g_byte_array_set_size(arr, st.st_size);
	size_t off = 0;
	while (off < (size_t)st.st_size) {
		ssize_t r = read(fd, arr->data + off, st.st_size - off);
		if (r <= 0) { perror("read"); exit(1); }
		off += r;
	}
	close(fd);
	return arr;
}

int main(int argc, char **argv) {
	if (argc < 3 || (strcmp(argv[1], "best") && strcmp(argv[1], "b64") && strcmp(argv[1], "qp"))) {
		fprintf(stderr, "usage: %s best|b64|qp TEXTFILE [OUT]\n", argv[0]);
		return 2;
	}
	const char *out_path = argc > 3 ? argv[3] : "/dev/null";
	g_mime_init();
	double t0 = now();
	GByteArray *data = slurp(argv[2]);
	gint64 in_bytes = data->len;

	GMimeMessage *msg = g_mime_message_new(TRUE);
	g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, NULL, "a@example.com");
	g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, NULL, "b@example.com");
	g_mime_message_set_subject(msg, "Grüße 日本", "utf-8");

	GMimeStream *content = g_mime_stream_mem_new_with_byte_array(data);
	GMimeDataWrapper *dw = g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
	g_object_unref(content);

	GMimeTextPart *text = g_mime_text_part_new_with_subtype("plain");
	g_mime_part_set_content((GMimePart *)text, dw);
	g_object_unref(dw);
	g_mime_text_part_set_charset(text, "utf-8");
	GMimeContentEncoding enc;
	if (strcmp(argv[1], "best") == 0)
		enc = g_mime_part_get_best_content_encoding((GMimePart *)text, GMIME_ENCODING_CONSTRAINT_7BIT);
	else
		enc = strcmp(argv[1], "b64") == 0 ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
	g_mime_part_set_content_encoding((GMimePart *)text, enc);
	g_mime_message_set_mime_part(msg, (GMimeObject *)text);
	g_object_unref(text);

	GMimeFormatOptions *opts = g_mime_format_options_new();
	g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
	gint64 out_bytes;
	ssize_t rc;
	if (strcmp(out_path, "/dev/null") == 0) {
		GMimeStream *out = g_mime_stream_null_new();
		rc = g_mime_object_write_to_stream((GMimeObject *)msg, opts, out);
		out_bytes = ((GMimeStreamNull *)out)->written;
		g_object_unref(out);
	} else {
		int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0) { perror(out_path); return 1; }
		GMimeStream *fs = g_mime_stream_fs_new(fd);
		GMimeStream *out = g_mime_stream_buffer_new(fs, GMIME_STREAM_BUFFER_BLOCK_WRITE);
		rc = g_mime_object_write_to_stream((GMimeObject *)msg, opts, out);
		g_mime_stream_flush(out);
		struct stat st;
		out_bytes = fstat(fd, &st) == 0 ? st.st_size : -1;
		g_object_unref(out);
		g_object_unref(fs);
	}
	double t = now() - t0;
	if (rc < 0) { fprintf(stderr, "write failed\n"); return 1; }
	printf("RESULT in_bytes=%" G_GINT64_FORMAT " out_bytes=%" G_GINT64_FORMAT " secs=%.6f cte=%s\n",
	       in_bytes, out_bytes, t, g_mime_content_encoding_to_string(enc));
	g_mime_format_options_free(opts);
	g_object_unref(msg);
	g_mime_shutdown();
	return 0;
}
