#!/usr/bin/perl
# Two DBI handles (DBD::ODBC) through the DoZod driver open at once, each a
# session of its own: what one commits the other reads. Run inside a Site's
# environment (dozod_site.py); prints one line that connections_test.py
# checks.
use strict;
use warnings;
use DBI;

my $password = 's3cret&"pass';  # dozod_site.PASSWORD
my $dsn = "dbi:ODBC:DSN=DoZod";
my %options = (RaiseError => 1, PrintError => 0, AutoCommit => 1);
my $first = DBI->connect($dsn, "alice", $password, \%options);
my $second = DBI->connect($dsn, "alice", $password, \%options);
my ($one) = $first->selectrow_array("select 1");
my ($two) = $second->selectrow_array("select 2");
$first->do("create table perl_shared(n integer)");
$first->do("insert into perl_shared values (7)");
my ($shared) = $second->selectrow_array("select count(*) from perl_shared");
my ($again) = $first->selectrow_array("select 3");
$second->disconnect;
$first->disconnect;
print "first=$one second=$two shared=$shared first_again=$again\n";
