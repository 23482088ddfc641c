// SPDX-License-Identifier: MIT
// go run zipwriter.go TREE OUT [MANY]: archives of TREE written by Go's archive/zip into
// OUT/go-<setting>.zip: with Create (deflated, streamed with data descriptors), stored through
// CreateHeader, stored without descriptors through CreateRaw, at level 9, and with comments,
// times and names beyond ASCII; with MANY, also an archive of MANY empty entries, for which Go
// writes a classic end record of nothing but 0xFFFF and 0xFFFFFFFF.
package main

import (
	"archive/zip"
	"compress/flate"
	"hash/crc32"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"time"
)

type item struct {
	name    string
	data    []byte
	folder  bool
	mode    fs.FileMode
	modTime time.Time
}

func walk(tree string) []item {
	var items []item
	err := filepath.WalkDir(tree, func(path string, entry fs.DirEntry, err error) error {
		if err != nil {
			return err
		}
		if path == tree {
			return nil
		}
		relative, _ := filepath.Rel(tree, path)
		info, err := entry.Info()
		if err != nil {
			return err
		}
		it := item{name: filepath.ToSlash(relative), mode: info.Mode(), modTime: info.ModTime()}
		if entry.IsDir() {
			it.name += "/"
			it.folder = true
		} else if it.data, err = os.ReadFile(path); err != nil {
			return err
		}
		items = append(items, it)
		return nil
	})
	if err != nil {
		panic(err)
	}
	return items
}

var extras = []item{
	{name: "clés/Überprüfung-ß.txt", data: []byte(strings.Repeat("grüße\n", 300))},
	{name: "ключи/пароль.key", data: []byte(strings.Repeat("k", 70000))},
}

type adder func(w *zip.Writer, it item, index int) (io.Writer, error)

func write(out, name string, items []item, add adder, configure func(*zip.Writer)) {
	file, err := os.Create(filepath.Join(out, "go-"+name+".zip"))
	if err != nil {
		panic(err)
	}
	defer file.Close()
	w := zip.NewWriter(file)
	if configure != nil {
		configure(w)
	}
	for index, it := range items {
		target, err := add(w, it, index)
		if err != nil {
			panic(err)
		}
		if _, err := target.Write(it.data); err != nil {
			panic(err)
		}
	}
	if err := w.Close(); err != nil {
		panic(err)
	}
}

func header(it item, method uint16) *zip.FileHeader {
	h := &zip.FileHeader{Name: it.name, Method: method, Modified: it.modTime}
	if it.mode != 0 {
		h.SetMode(it.mode)
	}
	if it.folder {
		h.Method = zip.Store
	}
	return h
}

func main() {
	tree, out := os.Args[1], os.Args[2]
	if err := os.MkdirAll(out, 0o755); err != nil {
		panic(err)
	}
	items := walk(tree)
	create := func(w *zip.Writer, it item, index int) (io.Writer, error) { return w.Create(it.name) }
	write(out, "create", items, create, nil)
	write(out, "store", items, func(w *zip.Writer, it item, index int) (io.Writer, error) {
		return w.CreateHeader(header(it, zip.Store))
	}, nil)
	// Stored with the CRC-32 and sizes in the local header, no data descriptor.
	write(out, "raw-store", items, func(w *zip.Writer, it item, index int) (io.Writer, error) {
		h := header(it, zip.Store)
		h.CRC32 = crc32.ChecksumIEEE(it.data)
		h.CompressedSize64 = uint64(len(it.data))
		h.UncompressedSize64 = uint64(len(it.data))
		return w.CreateRaw(h)
	}, nil)
	write(out, "level9", items, func(w *zip.Writer, it item, index int) (io.Writer, error) {
		return w.CreateHeader(header(it, zip.Deflate))
	}, func(w *zip.Writer) {
		w.RegisterCompressor(zip.Deflate, func(out io.Writer) (io.WriteCloser, error) {
			return flate.NewWriter(out, flate.BestCompression)
		})
	})
	all := append(append([]item{}, items...), extras...)
	write(out, "comments", all, func(w *zip.Writer, it item, index int) (io.Writer, error) {
		method := zip.Deflate
		if index%2 == 0 {
			method = zip.Store
		}
		h := header(it, method)
		h.Comment = "entry " + strconv.Itoa(index) + ", é"
		return w.CreateHeader(h)
	}, func(w *zip.Writer) {
		if err := w.SetComment("keys for the site, written by archive/zip"); err != nil {
			panic(err)
		}
	})
	if len(os.Args) > 3 {
		count, err := strconv.Atoi(os.Args[3])
		if err != nil {
			panic(err)
		}
		many := make([]item, count)
		for i := range many {
			many[i] = item{name: "d" + strconv.Itoa(i/1000) + "/f" + strconv.Itoa(i)}
		}
		write(out, "many", many, func(w *zip.Writer, it item, index int) (io.Writer, error) {
			return w.CreateHeader(header(it, zip.Store))
		}, nil)
	}
}
