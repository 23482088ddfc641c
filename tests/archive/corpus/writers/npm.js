// SPDX-License-Identifier: MIT
// node npm.js MODULES TREE OUT: archives of TREE written by the ZIP writers of npm, each with its
// defaults, stored, at level 9, streamed (where the writer has a choice) and with comments and
// names beyond ASCII, into OUT/<writer>-<setting>.zip. A writer whose module is missing is
// left out and named on standard output ("missing jszip"), so the corpus can say so.
'use strict';

const fs = require('fs');
const path = require('path');

const [modules, tree, out] = process.argv.slice(2);

function load(name) {
  try {
    return require(path.join(modules, name));
  } catch (error) {
    console.log(`missing ${name}`);
    return null;
  }
}

// The tree's files and folders, sorted, with paths relative to it and '/' between parts.
function walk(root) {
  const found = [];
  const visit = (relative) => {
    const names = fs.readdirSync(path.join(root, relative)).sort();
    for (const name of names) {
      const inside = relative ? `${relative}/${name}` : name;
      const stat = fs.statSync(path.join(root, inside));
      if (stat.isDirectory()) {
        found.push({ name: `${inside}/`, folder: true, stat });
        visit(inside);
      } else {
        found.push({ name: inside, folder: false, stat, file: path.join(root, inside) });
      }
    }
  };
  visit('');
  return found;
}

const entries = walk(tree);
// Added from memory to the archives with comments: names that need UTF-8 beyond CJK, and data
// each writer is given as a buffer rather than a file.
const extras = [
  { name: 'clés/Überprüfung-ß.txt', data: Buffer.from('grüße\n'.repeat(300)),
    comment: 'é entry' },
  { name: 'ключи/пароль.key', data: Buffer.from('k'.repeat(70000)),
    comment: 'an entry comment' },
];
const ARCHIVE_COMMENT = 'keys for the site, written by npm';

function write(name, buffer) {
  fs.writeFileSync(path.join(out, `${name}.zip`), buffer);
}

function streamTo(name, stream) {
  return new Promise((resolve, reject) => {
    const file = fs.createWriteStream(path.join(out, `${name}.zip`));
    stream.on('error', reject);
    file.on('error', reject);
    file.on('close', resolve);
    stream.pipe(file);
  });
}

async function jszip(JSZip) {
  const build = (withExtras) => {
    const zip = new JSZip();
    for (const entry of entries) {
      if (entry.folder) zip.folder(entry.name);
      else zip.file(entry.name, fs.readFileSync(entry.file), { date: entry.stat.mtime });
    }
    if (withExtras) {
      for (const extra of extras) zip.file(extra.name, extra.data, { comment: extra.comment });
    }
    return zip;
  };
  // jszip stores by default.
  write('jszip-default', await build(false).generateAsync({ type: 'nodebuffer' }));
  write('jszip-deflate', await build(false).generateAsync({ type: 'nodebuffer',
    compression: 'DEFLATE' }));
  write('jszip-level9-unix', await build(false).generateAsync({ type: 'nodebuffer',
    compression: 'DEFLATE', compressionOptions: { level: 9 }, platform: 'UNIX' }));
  write('jszip-comments', await build(true).generateAsync({ type: 'nodebuffer',
    compression: 'DEFLATE', comment: ARCHIVE_COMMENT }));
  // Streamed: each entry's CRC-32 and sizes in a data descriptor after its data.
  await streamTo('jszip-stream', build(true).generateNodeStream({ streamFiles: true,
    compression: 'DEFLATE', comment: ARCHIVE_COMMENT }));
  await streamTo('jszip-stream-store', build(false).generateNodeStream({ streamFiles: true }));
}

async function yazl(module) {
  const build = (options, end, withExtras) => {
    const zip = new module.ZipFile();
    for (const entry of entries) {
      const metadata = { mtime: entry.stat.mtime, mode: entry.stat.mode, ...options };
      if (entry.folder) {
        const { compress, ...rest } = metadata;
        zip.addEmptyDirectory(entry.name, rest);
      } else {
        zip.addFile(entry.file, entry.name, metadata);
      }
    }
    if (withExtras) {
      for (const extra of extras) {
        zip.addBuffer(extra.data, extra.name, { ...options, fileComment: extra.comment });
      }
    }
    zip.end(end);
    return zip.outputStream;
  };
  await streamTo('yazl-default', build({}, {}, false));
  await streamTo('yazl-store', build({ compress: false }, {}, false));
  await streamTo('yazl-comments', build({}, { comment: ARCHIVE_COMMENT }, true));
  // ZIP64 records on every entry and at the end though nothing needs them: the classic end
  // record then holds only 0xFFFF and 0xFFFFFFFF.
  await streamTo('yazl-zip64', build({ forceZip64Format: true }, { forceZip64Format: true },
    true));
  await streamTo('yazl-dos-times', build({ forceDosTimestamp: true }, {}, false));
}

async function archiver(module) {
  const build = (options, withExtras) => {
    const zip = module('zip', options);
    for (const entry of entries) {
      if (entry.folder) zip.append(null, { name: entry.name, date: entry.stat.mtime });
      else zip.file(entry.file, { name: entry.name, stats: entry.stat });
    }
    if (withExtras) {
      for (const extra of extras) {
        zip.append(extra.data, { name: extra.name, comment: extra.comment });
      }
    }
    zip.finalize();
    return zip;
  };
  // archiver always streams: every file's sizes in a data descriptor.
  await streamTo('archiver-default', build({}, false));
  await streamTo('archiver-store', build({ store: true }, false));
  await streamTo('archiver-level9', build({ zlib: { level: 9 } }, false));
  await streamTo('archiver-comments', build({ comment: ARCHIVE_COMMENT }, true));
  await streamTo('archiver-zip64', build({ forceZip64: true }, true));
}

function admZip(AdmZip) {
  const build = (withExtras) => {
    const zip = new AdmZip();
    zip.addLocalFolder(tree);
    if (withExtras) {
      for (const extra of extras) zip.addFile(extra.name, extra.data, extra.comment);
      zip.addZipComment(ARCHIVE_COMMENT);
    }
    return zip;
  };
  write('adm-zip-default', build(false).toBuffer());
  write('adm-zip-comments', build(true).toBuffer());
  const stored = build(false);
  for (const entry of stored.getEntries()) entry.header.method = 0;
  write('adm-zip-store', stored.toBuffer());
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const JSZip = load('jszip');
  if (JSZip) await jszip(JSZip);
  const yazlModule = load('yazl');
  if (yazlModule) await yazl(yazlModule);
  const archiverModule = load('archiver');
  if (archiverModule) await archiver(archiverModule);
  const AdmZip = load('adm-zip');
  if (AdmZip) admZip(AdmZip);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
