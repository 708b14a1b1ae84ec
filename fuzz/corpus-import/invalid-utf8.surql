CREATE a:1;
CREATE a:2 SET t = "ÿþ";
CREATE a:3;
