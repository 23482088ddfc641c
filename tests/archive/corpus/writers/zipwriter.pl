#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# perl zipwriter.pl TREE OUT: archives of TREE written by Archive::Zip into OUT/perl-<setting>.zip:
# its defaults, stored, at level 9, with comments and names beyond ASCII, and streamed to a
# pipe, where it cannot go back to a header and so writes data descriptors.
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Encode qw(encode);

my ($tree, $out) = @ARGV;
mkdir $out;

sub build {
    my (%options) = @_;
    my $zip = Archive::Zip->new();
    $zip->addTree($tree, '') == AZ_OK or die "addTree failed";
    for my $member ($zip->members()) {
        next if $member->isDirectory();
        $member->desiredCompressionMethod(COMPRESSION_STORED) if $options{stored};
        $member->desiredCompressionLevel($options{level}) if $options{level};
    }
    if ($options{comments}) {
        my $index = 0;
        for my $member ($zip->members()) {
            $member->fileComment('entry ' . $index++);
        }
        my $text = $zip->addString(encode('UTF-8', "gr\x{fc}\x{df}e\n" x 300),
                                   encode('UTF-8', "cl\x{e9}s/\x{dc}berpr\x{fc}fung-\x{df}.txt"));
        $text->desiredCompressionMethod(COMPRESSION_DEFLATED);
        my $key = $zip->addString('k' x 70000,
                                  encode('UTF-8', "\x{43a}\x{43b}\x{44e}\x{447}\x{438}/p.key"));
        $key->desiredCompressionMethod(COMPRESSION_DEFLATED);
        $key->fileComment('an entry comment');
        $zip->zipfileComment('keys for the site, written by Archive::Zip');
    }
    return $zip;
}

sub save {
    my ($zip, $name) = @_;
    $zip->writeToFileNamed("$out/perl-$name.zip") == AZ_OK or die "writing $name failed";
}

save(build(), 'default');
save(build(stored => 1), 'stored');
save(build(level => 9), 'level9');
save(build(comments => 1), 'comments');

# Through a pipe: the output cannot be sought, so each entry's sizes follow its data.
open(my $pipe, '|-', 'sh', '-c', 'cat > "$1"', 'sh', "$out/perl-stream.zip") or die "no pipe";
binmode($pipe);
build(comments => 1)->writeToFileHandle($pipe, 0) == AZ_OK or die "streaming failed";
close($pipe) or die "the pipe failed";
