#!/usr/bin/perl
# Perl's DBI with DBD::ODBC through the DoZod driver: placeholders and the
# {d} and {ts} literals. Run inside a Site's environment (dozod_site.py):
#   perl dbi_scenario.pl USER PASSWORD BACKEND
use strict;
use warnings;
use utf8;
use DBI;

my ($user, $password, $backend) = @ARGV;
binmode(STDOUT, ':encoding(UTF-8)');
(my $quoted = $password) =~ s/\}/}}/g;
my $dbh = DBI->connect("dbi:ODBC:DSN=DoZod;UID=$user;PWD={$quoted}", '', '',
                       {RaiseError => 1, PrintError => 0, AutoCommit => 1,
                        odbc_utf8_on => 1});
$dbh->do('create table dbi(id integer, name varchar(40), born date)');
my $insert = $dbh->prepare('insert into dbi values (?, ?, ?)');
my $n = 0;
for my $row ([1, "it's one", '2024-01-31'], [2, undef, '2024-02-29'],
             [3, "\x{fc}ml\x{e4}ut \x{20ac}", '1999-12-31']) {
  $n += $insert->execute(@$row);
}
print "inserted $n\n";
my $rows = $dbh->selectall_arrayref('select id, name, born from dbi order by id');
for my $r (@$rows) {
  print 'row ', join('|', map { defined $_ ? $_ : '' } @$r), "\n";
}
my ($id) = $dbh->selectrow_array('select id from dbi where born = ?', undef,
                                 '2024-02-29');
print "by placeholder $id\n";
my ($d) = $dbh->selectrow_array("select {d '2024-01-31'}");
print 'date literal ', substr($d, 0, 10), "\n";
my ($ts) = $dbh->selectrow_array("select {ts '2024-01-31 10:11:12'}");
print "timestamp literal $ts\n";
my ($since) = $dbh->selectrow_array(
    "select count(*) from dbi where born > {d '2000-01-01'}");
print "rows since 2000 $since\n";
$dbh->disconnect;
