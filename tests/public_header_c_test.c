/* Compiled as C: the public header is usable from plain C, and its records
   have the layout the module was built with. */
#include <stdio.h>
#include <string.h>

#include "login_dialog.h"

int main(void) {
  ConnectionResult result;
  StatementRequest request;
  memset(&result, 0, sizeof result);
  memset(&request, 0, sizeof request);
  if (sizeof result.information != 25001 || sizeof result.server_id != 33 ||
      sizeof request.sql_statement != 2504) {
    fprintf(stderr, "unexpected field widths\n");
    return 1;
  }
  printf("1 passed, 0 failed\n");
  return 0;
}
