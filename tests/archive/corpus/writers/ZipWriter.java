// SPDX-License-Identifier: MIT
// java ZipWriter.java TREE OUT [MANY]: archives of TREE written by java.util.zip's
// ZipOutputStream into OUT/java-<setting>.zip: deflated as it streams them (each entry's CRC-32
// and sizes in a data descriptor), stored (CRC-32 and sizes known before), at levels 0 and 9,
// mixed with comments, times in extra fields and names beyond ASCII; with MANY, also an
// archive of MANY empty entries, past the 65,535 a classic end record counts.

import java.io.BufferedOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

public class ZipWriter {
    interface Setting {
        void apply(ZipOutputStream zip, ZipEntry entry, int index);
    }

    static List<Path> walk(Path tree) throws IOException {
        try (Stream<Path> paths = Files.walk(tree)) {
            return paths.filter(p -> !p.equals(tree)).sorted().collect(Collectors.toList());
        }
    }

    static String nameOf(Path tree, Path path) {
        String name = tree.relativize(path).toString().replace('\\', '/');
        return Files.isDirectory(path) ? name + "/" : name;
    }

    static OutputStream open(Path out, String name) throws IOException {
        return new BufferedOutputStream(
            new FileOutputStream(out.resolve("java-" + name + ".zip").toFile()), 1 << 16);
    }

    static void stored(ZipEntry entry, byte[] data) {
        CRC32 crc = new CRC32();
        crc.update(data);
        entry.setMethod(ZipEntry.STORED);
        entry.setSize(data.length);
        entry.setCompressedSize(data.length);
        entry.setCrc(crc.getValue());
    }

    static void write(Path tree, Path out, String name, Setting setting, boolean extras,
                      String comment) throws IOException {
        try (OutputStream file = open(out, name);
             ZipOutputStream zip = new ZipOutputStream(file, StandardCharsets.UTF_8)) {
            int index = 0;
            List<Object[]> entries = new ArrayList<>();
            for (Path path : walk(tree)) {
                byte[] data = Files.isDirectory(path) ? new byte[0] : Files.readAllBytes(path);
                entries.add(new Object[] {nameOf(tree, path), data,
                                          Files.getLastModifiedTime(path)});
            }
            if (extras) {
                entries.add(new Object[] {"clés/Überprüfung-ß.txt",
                                          "grüße\n".repeat(300).getBytes(StandardCharsets.UTF_8),
                                          null});
                entries.add(new Object[] {"ключи/пароль.key",
                                          "k".repeat(70000).getBytes(StandardCharsets.UTF_8),
                                          null});
            }
            for (Object[] item : entries) {
                ZipEntry entry = new ZipEntry((String) item[0]);
                byte[] data = (byte[]) item[1];
                if (item[2] != null) entry.setTime(((FileTime) item[2]).toMillis());
                setting.apply(zip, entry, index++);
                if (entry.getMethod() == ZipEntry.STORED) stored(entry, data);
                zip.putNextEntry(entry);
                zip.write(data);
                zip.closeEntry();
            }
            if (comment != null) zip.setComment(comment);
        }
    }

    static void many(Path out, int count) throws IOException {
        try (OutputStream file = open(out, "many");
             ZipOutputStream zip = new ZipOutputStream(file)) {
            for (int i = 0; i < count; ++i) {
                ZipEntry entry = new ZipEntry("d" + (i / 1000) + "/f" + i);
                stored(entry, new byte[0]);
                zip.putNextEntry(entry);
                zip.closeEntry();
            }
        }
    }

    public static void main(String[] args) throws IOException {
        Path tree = Paths.get(args[0]);
        Path out = Paths.get(args[1]);
        Files.createDirectories(out);
        write(tree, out, "deflated", (zip, entry, index) -> {}, false, null);
        write(tree, out, "level9", (zip, entry, index) -> zip.setLevel(9), false, null);
        write(tree, out, "level0", (zip, entry, index) -> zip.setLevel(0), false, null);
        write(tree, out, "stored",
              (zip, entry, index) -> entry.setMethod(ZipEntry.STORED), false, null);
        // Stored and deflated in turn, each with a comment, the deflated ones with their times
        // also in extended timestamp and NTFS fields.
        write(tree, out, "mixed", (zip, entry, index) -> {
            entry.setComment("entry " + index + ", é");
            if (index % 2 == 0) {
                entry.setMethod(ZipEntry.STORED);
            } else {
                entry.setMethod(ZipEntry.DEFLATED);
                FileTime time = FileTime.fromMillis(1700000000000L + index * 1000L);
                entry.setLastModifiedTime(time);
                entry.setCreationTime(time);
                entry.setLastAccessTime(time);
            }
        }, true, "keys for the site, written by java.util.zip");
        if (args.length > 2) many(out, Integer.parseInt(args[2]));
    }
}
