#!/usr/bin/perl
# Perl's DBI with DBD::ODBC through the DoZod driver: primary_key_info and
# primary_key on the tables of catalog_scenarios.py. Prints one JSON line.
#   perl catalog_dbi.pl USER PASSWORD
use strict;
use warnings;
use DBI;

my ($user, $password) = @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=DoZod", $user, $password,
                       {RaiseError => 1, PrintError => 0, AutoCommit => 1});
sub quote { my $s = shift; $s =~ s/(["\\])/\\$1/g; return "\"$s\""; }
my @parts;
for my $table (qw(parts owners loose)) {
  my $sth = $dbh->primary_key_info(undef, undef, $table);
  my @rows;
  while (my $row = $sth->fetchrow_hashref('NAME_uc')) {
    push @rows, "[" . join(",", quote($row->{TABLE_NAME}),
                           quote($row->{COLUMN_NAME}), $row->{KEY_SEQ}) . "]";
  }
  push @parts, quote($table) . ": [" . join(", ", @rows) . "]";
}
my @key = $dbh->primary_key(undef, undef, 'parts');
push @parts, "\"primary_key\": [" . join(", ", map { quote($_) } @key) . "]";
$dbh->disconnect;
print "{" . join(", ", @parts) . "}\n";
